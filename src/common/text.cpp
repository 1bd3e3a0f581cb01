/*
 * Byte-level helpers for trimming, ASCII case, splitting, numbers, settings lines, local time,
 * UTF-8 and percent escapes. Character classes and case are tested by explicit ranges, so they do
 * not depend on the C locale. Functions that return string views point into the caller's text,
 * which must outlive them. Malformed input gives an empty optional or an error result.
 */
#include "common/text.h"

#include <algorithm>
#include <charconv>

namespace zv {

namespace {

// Unlike std::isspace this is also defined for negative char values, that is, for bytes of UTF-8
// sequences.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Folds only A to Z; bytes of non-ASCII letters must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Names mostly come in the case they are looked up with; compare bytes first.
        if (a[i] != b[i] && lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool isHttpToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isHttpTokenChar);
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The whole text must be one number: "+5" gives 5, while "", "-", "12 " and values outside 64 bits
// give nothing.
std::optional<std::int64_t> parseDecimalInt(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // Also stops a second sign: in "+-5" the "+" is dropped below, and from_chars would accept the
    // remaining "-5".
    for (char c : digits) {
        if (!isDigit(c)) return std::nullopt;
    }
    // from_chars takes a leading "-" but not "+"; keep the "-" so INT64_MIN parses.
    std::string_view number = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" splits into "a", "" and "b", and
// an empty text gives one empty part.
std::vector<std::string_view> splitString(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::optional<std::pair<std::string_view, std::string_view>> parseSettingLine(std::string_view line) {
    line = trimSpace(line);
    if (line.empty() || line.front() == '#') return std::nullopt;
    // Only the first '=' separates, so a value may contain more: "key = a=b" gives "key" and
    // "a=b".
    std::size_t at = line.find('=');
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{trimSpace(line.substr(0, at)), trimSpace(line.substr(at + 1))};
}

bool parseSettingBool(std::string_view value) {
    std::string lower = toLowerAscii(value);
    return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

std::string formatLocalTime(std::time_t time, const char* format) {
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return {};
    char text[64];
    // strftime returns 0 when the result does not fit into the buffer, which makes the text empty.
    return std::string(text, std::strftime(text, sizeof text, format, &local));
}

// Removes one code point from the front of text, which must not be empty. On failure text is left
// untouched, so the caller decides how far to skip. E2 82 AC runs through 0x2 and 0x82 to 0x20AC.
std::optional<char32_t> takeCodePoint(std::string_view& text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t point;
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 could only start overlong forms, so leaving them out here spares two-byte
        // sequences the range check below.
        length = 2, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF))
        return std::nullopt;
    text.remove_prefix(length);
    return point;
}

// out needs room for four bytes, and no terminator is written. The point itself is not checked.
// U+20AC becomes E2 82 AC.
std::size_t encodeCodePoint(char32_t point, char* out) {
    const auto put = [&](std::size_t i, char32_t bits) { out[i] = static_cast<char>(bits); };
    if (point < 0x80) {
        put(0, point);
        return 1;
    }
    if (point < 0x800) {
        put(0, 0xC0 | (point >> 6)), put(1, 0x80 | (point & 0x3F));
        return 2;
    }
    if (point < 0x10000) {
        put(0, 0xE0 | (point >> 12)), put(1, 0x80 | ((point >> 6) & 0x3F)), put(2, 0x80 | (point & 0x3F));
        return 3;
    }
    put(0, 0xF0 | (point >> 18)), put(1, 0x80 | ((point >> 12) & 0x3F)), put(2, 0x80 | ((point >> 6) & 0x3F)),
        put(3, 0x80 | (point & 0x3F));
    return 4;
}

// With onlyOf empty every escape is decoded and a malformed one is an error. Otherwise only
// escapes in upper-case hex for a character in onlyOf are decoded and the others stay as written:
// with "/" allowed, "%2F%2f%41" becomes "/%2f%41".
Result<std::string> percentDecode(std::string_view raw, PercentDecoding how) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += how.plusIsSpace && raw[i] == '+' ? ' ' : raw[i];
            continue;
        }
        // Digits past the end count as -1, like invalid ones; decoded means something only once
        // both are known to be valid.
        const int hi = i + 1 < raw.size() ? hexValue(raw[i + 1]) : -1;
        const int lo = i + 2 < raw.size() ? hexValue(raw[i + 2]) : -1;
        const char decoded = static_cast<char>(hi * 16 + lo);
        if (!how.onlyOf.empty()) {
            const auto upper = [](char c) { return !(c >= 'a' && c <= 'f'); };
            if (hi < 0 || lo < 0 || !upper(raw[i + 1]) || !upper(raw[i + 2]) ||
                how.onlyOf.find(decoded) == std::string_view::npos) {
                // Copies just the '%'; the characters after it pass through the loop as ordinary
                // text.
                out += '%';
                continue;
            }
        } else if (hi < 0 || lo < 0) {
            return fail("invalid URL escape \"" + std::string(raw.substr(i, 3)) + "\"");
        }
        out += decoded;
        i += 2;
    }
    return out;
}

}  // namespace zv
