#pragma once
// The compact JSON text every reply is written in: no whitespace, texts safe to
// embed in HTML (<, >, & and the JavaScript line separators escaped), invalid
// UTF-8 replaced instead of rejected.
#include "common/error.h"

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv {

// Objects of nlohmann::json are map-backed, so their keys come out in ascending
// byte order; ordered_json keeps insertion order (records).
// Never throws on any value (NaN and infinities become null, as in dump()).
// No trailing line feed.
std::string compactJson(const nlohmann::json& value);
std::string compactJson(const nlohmann::ordered_json& value);

// The indented form of every file the proxy subsystem writes: members in ascending
// byte order, two spaces per level, "key": value, empty containers as [] and {},
// texts escaped as in the compact form (<, > and & as \u003c, \u003e, \u0026), an
// integral float without ".0", no trailing line feed. The output grows with the square
// of the nesting depth: callers bound what they accept.
std::string indentedJson(const nlohmann::json& value);

// A whole text as one JSON value. The error is the parser's own message; callers wrap it
// with what they were reading.
Result<nlohmann::json> parseJson(std::string_view text);

// One JSON value from the front of a request body, as a streaming decoder reads it: what
// follows the value is not looked at. An empty or malformed text is an error.
Result<nlohmann::json> decodeJsonValue(std::string_view text);

// decodeJsonValue for request records: null reads as an object without members, any
// other non-object is an error.
Result<nlohmann::json> decodeJsonObject(std::string_view text);

// Members of such a record: absent or null leave `out` empty (a null list item is an
// empty text); any other kind makes the record undecodable (false).
bool readTextMember(const nlohmann::json& object, const char* key, std::string& out);
bool readTextListMember(const nlohmann::json& object, const char* key, std::vector<std::string>& out);

// `text` with every byte that does not belong to well-formed UTF-8 replaced by U+FFFD,
// as the writers above do, so that outside text with a stray byte still parses.
std::string toValidUtf8(std::string_view text);

}  // namespace zv
