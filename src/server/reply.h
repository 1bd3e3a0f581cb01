#pragma once
// The reply forms every handler uses.
#include "server/http.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv {

// Status 200, "application/json", the compact form followed by a line feed.
// nlohmann::json objects keep their keys sorted (maps), ordered_json keeps
// member order (records).
void respondJSON(Response& response, const nlohmann::json& value);
void respondJSON(Response& response, const nlohmann::ordered_json& value);

// Method and request errors: plain text with the message and a line feed.
void respondError(Response& response, std::string_view message, int status);

// A redirect with a short HTML body for GET, as browsers expect.
void redirect(const Request& request, Response& response, const std::string& location, int status);

}  // namespace zv
