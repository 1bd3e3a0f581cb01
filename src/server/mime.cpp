/*
 * Picks a content type in two independent ways: from the extension of a path's last component, or
 * from the leading bytes of the data. Sniffing tests for HTML and XML past any leading blanks,
 * then for signatures from the very first byte, and finally lets the presence of binary bytes
 * decide between octet-stream and plain text. The returned views refer to string literals, so
 * callers may keep them.
 */
#include "server/mime.h"

#include "common/text.h"

#include <array>
#include <cstddef>
#include <utility>

namespace zv {
namespace {

// The size is spelled out: one more entry without raising it does not compile, while one fewer
// leaves an empty pair, which no extension equals because each starts with a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kByExtension{{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
}};

}  // namespace

std::string_view mimeTypeByExtension(std::string_view path) {
    // Cutting at the last slash first keeps dots in directory names out: "/a.d/readme" has no
    // extension.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "";
    // The dot stays in, as in the table's keys. Just the last suffix counts, so "x.tar.gz" looks
    // up ".gz", and a file named ".css" is all extension.
    const std::string_view ext = name.substr(dot);
    for (const auto& [e, type] : kByExtension) {
        if (equalsIgnoreCase(e, ext)) return type;
    }
    return "";
}

namespace {

constexpr std::size_t kSniffLength = 512;

bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// The byte classes that mark data as binary; ESC (0x1B) and form controls are text.
bool isBinaryByte(unsigned char c) {
    // Bytes from 0x7F up are not listed, so UTF-8 text without a byte order mark still counts as
    // text.
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// '?' in a pattern matches any byte (the length fields of RIFF containers).
bool matchesAt(std::string_view data, std::string_view pattern) {
    // The sv literals count their embedded NULs, so a pattern such as "\x00\x01\x00\x00" is
    // compared over all four bytes.
    if (data.size() < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != data[i]) return false;
    }
    return true;
}

// Tag names compare case-insensitively and must be followed by a space or '>'.
bool matchesHtmlTag(std::string_view data, std::string_view tag) {
    // One byte beyond the tag is needed because it is read below; data that ends right after
    // "<html" does not match.
    if (data.size() < tag.size() + 1) return false;
    if (!equalsIgnoreCase(data.substr(0, tag.size()), tag)) return false;
    const char after = data[tag.size()];
    return after == ' ' || after == '>';
}

// The order has no effect on the result: "<B" cannot claim "<BODY>", since the byte after the tag
// must be a space or '>'.
constexpr std::array<std::string_view, 17> kHtmlTags{
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",   "<BODY",  "<BR",     "<P",  "<!--",
};

using namespace std::string_view_literals;

// Exact prefixes, checked in order after the HTML and XML tests.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kSignatures{{
    {"%PDF-"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "application/postscript"},
    {"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
    {"RIFF????WEBPVP"sv, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
    {"ID3"sv, "audio/mpeg"},
    {"OggS\x00"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"RIFF????AVI "sv, "video/avi"},
    {"RIFF????WAVE"sv, "audio/wave"},
    {"\x1A\x45\xDF\xA3"sv, "video/webm"},
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"\x00" "asm"sv, "application/wasm"},  // split: "\x00a" would be one escape
}};

}  // namespace

std::string_view detectContentType(std::string_view data) {
    if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);

    std::size_t firstNonWs = 0;
    while (firstNonWs < data.size() && isWhitespace(static_cast<unsigned char>(data[firstNonWs]))) ++firstNonWs;
    const std::string_view trimmed = data.substr(firstNonWs);
    for (const auto tag : kHtmlTags) {
        if (matchesHtmlTag(trimmed, tag)) return "text/html; charset=utf-8";
    }
    // Unlike the tags, this is case-sensitive and asks nothing of the next byte.
    if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";

    // Signatures are matched against the untrimmed data: " GIF89a" with its leading space matches
    // none and ends up as plain text.
    for (const auto& [pattern, type] : kSignatures) {
        if (matchesAt(data, pattern)) return type;
    }

    // Empty data passes straight through this loop and is reported as plain text.
    for (const char c : data) {
        if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

}  // namespace zv
