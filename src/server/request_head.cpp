#include "server/request_head.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zv {

namespace {

// More fields than browsers send; a head with more is left to Beast.
constexpr std::size_t kMaxFields = 64;

// The end of the token at `p` when `delimiter` follows it, or null. The line's CR stops the
// scan, so it needs no bound of its own.
const char* tokenBefore(char delimiter, const char* p) {
    const char* const first = p;
    while (isHttpTokenChar(*p)) ++p;
    return p != first && *p == delimiter ? p : nullptr;
}

bool isVisible(char c) { return static_cast<unsigned char>(c - 0x20) < 0x5F; }

// The first byte from `p` outside 0x20-0x7E (a control byte, DEL or a non-ASCII one), or
// `end`. Eight bytes at a time: in a word, a byte below 0x20 borrows into its high bit and
// one of 0x7F or above has it set after adding one (or before); borrows and carries only
// start at such a byte and run upwards, so the lowest flagged byte is the first one.
const char* findNonVisible(const char* p, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighBits = 0x8080808080808080;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t found = (((word - 0x20 * kOnes) & ~word) | (word + kOnes) | word) & kHighBits;
        if (found) {
            if constexpr (std::endian::native == std::endian::little) return p + std::countr_zero(found) / 8;
            break;
        }
        p += 8;
    }
    while (p != end && isVisible(*p)) ++p;
    return p;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A Connection list as Beast reads it for keep-alive: tokens between commas, blanks around
// them and empty elements allowed. False for anything else, which Beast refuses.
bool readConnectionOptions(std::string_view value, bool& close, bool& keepAlive) {
    for (;;) {
        const std::size_t comma = value.find(',');
        const std::string_view element = trimBlanks(value.substr(0, comma));
        if (!element.empty()) {
            if (!isHttpToken(element)) return false;
            if (equalsIgnoreCase(element, "close")) close = true;
            if (equalsIgnoreCase(element, "keep-alive")) keepAlive = true;
        }
        if (comma == std::string_view::npos) return true;
        value.remove_prefix(comma + 1);
    }
}

// Fields that give the request a body or take the connection elsewhere: Beast's.
bool leftToBeast(std::string_view name) {
    switch (name.size()) {
    case 7: return equalsIgnoreCase(name, "Upgrade");
    case 14: return equalsIgnoreCase(name, "Content-Length");
    case 17: return equalsIgnoreCase(name, "Transfer-Encoding");
    default: return false;
    }
}

// Beast reads both for keep-alive.
bool isConnectionField(std::string_view name) {
    return (name.size() == 10 && equalsIgnoreCase(name, "Connection")) ||
           (name.size() == 16 && equalsIgnoreCase(name, "Proxy-Connection"));
}

bool crlfAt(const char* p, const char* end) { return end - p >= 2 && p[0] == '\r' && p[1] == '\n'; }

// Within the string's capacity (the common case) appending to an emptied string is about
// half of what assign's general replace costs.
void setText(std::string& to, const char* text, std::size_t size) {
    to.clear();
    to.append(text, size);
}

// Views into the buffer; trivial, so the arrays are not cleared on every call.
struct Span {
    const char* data;
    std::size_t size;
};

}  // namespace

std::optional<SimpleHead> readSimpleHead(std::string_view buffered, std::size_t headerLimit, Request& request) {
    const char* const start = buffered.data();
    const char* const end = start + std::min(buffered.size(), headerLimit);

    const char* lineEnd = findNonVisible(start, end);
    if (!crlfAt(lineEnd, end)) return std::nullopt;
    const char* methodEnd = tokenBefore(' ', start);
    if (!methodEnd) return std::nullopt;
    const char* target = methodEnd + 1;
    const auto* targetEnd =
        static_cast<const char*>(std::memchr(target, ' ', static_cast<std::size_t>(lineEnd - target)));
    if (!targetEnd || targetEnd == target) return std::nullopt;
    const std::string_view version(targetEnd + 1, lineEnd);
    const bool http11 = version == "HTTP/1.1";
    if (!http11 && version != "HTTP/1.0") return std::nullopt;

    Span names[kMaxFields];
    Span values[kMaxFields];
    std::size_t count = 0;
    bool close = false;
    bool keepAlive = false;
    const char* line = lineEnd + 2;
    while (!crlfAt(line, end)) {
        if (count == kMaxFields) return std::nullopt;
        lineEnd = findNonVisible(line, end);
        while (lineEnd != end && *lineEnd == '\t') lineEnd = findNonVisible(lineEnd + 1, end);
        if (!crlfAt(lineEnd, end)) return std::nullopt;
        // A line that continues the one before (obsolete folding) starts with a blank, so
        // its name is no token.
        const char* colon = tokenBefore(':', line);
        if (!colon) return std::nullopt;
        const std::string_view name(line, colon);
        const std::string_view value = trimBlanks({colon + 1, lineEnd});
        if (leftToBeast(name)) return std::nullopt;
        if (isConnectionField(name) && !readConnectionOptions(value, close, keepAlive)) return std::nullopt;
        names[count] = {name.data(), name.size()};
        values[count] = {value.data(), value.size()};
        ++count;
        line = lineEnd + 2;
    }

    setText(request.method, start, methodEnd - start);
    setText(request.target, target, targetEnd - target);
    auto& headers = request.headers;
    const std::size_t kept = std::min(count, headers.size());
    for (std::size_t i = 0; i < kept; ++i) {
        setText(headers[i].name, names[i].data, names[i].size);
        setText(headers[i].value, values[i].data, values[i].size);
    }
    headers.resize(kept);
    for (std::size_t i = kept; i < count; ++i)
        headers.push_back({std::string(names[i].data, names[i].size), std::string(values[i].data, values[i].size)});
    return SimpleHead{static_cast<std::size_t>(line + 2 - start), http11 ? !close : keepAlive};
}

}  // namespace zv
