#pragma once
// Small text helpers shared across the program (ASCII only; values are UTF-8 but the
// grammars we parse are ASCII).
#include "common/error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// Strips ASCII white space (" \t\n\v\f\r") from both ends.
std::string_view trimSpace(std::string_view text);

std::string toLowerAscii(std::string_view text);

// Equal apart from the case of ASCII letters.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);

// A byte of an HTTP token: visible ASCII other than the delimiters "(),/:;<=>?@[\]{}" and
// '"'. A table, as it sits on every request's path (field names, cookie names).
inline constexpr std::array<bool, 256> kHttpTokenChars = [] {
    constexpr std::string_view kDelimiters = "\"(),/:;<=>?@[\\]{}";
    std::array<bool, 256> table{};
    for (int c = 0x21; c < 0x7f; ++c)
        table[static_cast<std::size_t>(c)] = kDelimiters.find(static_cast<char>(c)) == std::string_view::npos;
    return table;
}();
inline bool isHttpTokenChar(char c) { return kHttpTokenChars[static_cast<unsigned char>(c)]; }

// An HTTP token: one or more token bytes (header names, cookie names, content codings).
bool isHttpToken(std::string_view text);

// An optional "+" or "-" followed by one or more ASCII digits, nothing else.
// Out of the int64 range gives nullopt.
std::optional<std::int64_t> parseDecimalInt(std::string_view text);

// Splits at every separator; empty pieces are kept, so the result always has
// one more element than there are separators ("" gives {""}).
std::vector<std::string_view> splitString(std::string_view text, char separator);

// One line of a key=value settings file. Blank lines, lines starting with "#"
// (after trimming) and lines without "=" give nothing. The split is at the first
// "=", so values may contain "="; key and value are trimmed. A "#" later in a line
// is part of the value.
std::optional<std::pair<std::string_view, std::string_view>> parseSettingLine(std::string_view line);

// The code point of the well-formed UTF-8 sequence at the front of `text`, which is taken
// off it; nullopt, with `text` unchanged, for a stray byte, an overlong form, a surrogate,
// a point past U+10FFFF or a truncated sequence.
std::optional<char32_t> takeCodePoint(std::string_view& text);

// The UTF-8 form of a code point up to U+10FFFF, written to `out`; returns its length (1-4).
std::size_t encodeCodePoint(char32_t point, char* out);

struct PercentDecoding {
    bool plusIsSpace = false;  // form and query text
    // When set, only the upper-case escapes of these characters are decoded and any
    // other "%" stays as written, which is then never an error.
    std::string_view onlyOf;
};

// Decodes %XX; a '%' without two hex digits is an error: invalid URL escape "%zz".
Result<std::string> percentDecode(std::string_view raw, PercentDecoding how = {});

// Settings-file boolean: "1", "on", "yes", "true" in any letter case; anything else is false.
bool parseSettingBool(std::string_view value);

// The local time in strftime's `format`; empty when the time cannot be converted.
std::string formatLocalTime(std::time_t time, const char* format);

}  // namespace zv
