/*
 * Splits and normalises request paths purely as text, without looking at the file system, and
 * escapes names for links and HTML. cleanPath returns an already clean path after one scan and
 * otherwise rebuilds it from its segments. It does no percent-decoding, so "%2e%2e" is an ordinary
 * segment to it unless the caller decodes first.
 */
#include "server/paths.h"

namespace zv {

namespace {

// Already in the form cleanPath gives: most request paths, which then skip the rebuild.
bool isClean(std::string_view path) {
    if (!path.starts_with('/')) return false;
    // A trailing slash ends the loop before an empty segment is seen, so "/a/" is clean while
    // "/a//" is not.
    for (std::size_t pos = 1; pos < path.size();) {
        auto slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view segment = path.substr(pos, slash - pos);
        if (segment.empty() || segment == "." || segment == "..") return false;
        pos = slash + 1;
    }
    return true;
}

}  // namespace

// The results are views into `target`, or a literal "/", so the caller must keep the target's
// buffer alive while using them.
bool splitRequestTarget(std::string_view target, std::string_view& path, std::string_view& query) {
    if (!target.starts_with('/')) {
        auto scheme = target.find("://");
        if (scheme == std::string_view::npos) return false;
        auto slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    auto mark = target.find('?');
    path = target.substr(0, mark);
    // The first '?' splits, and later ones belong to the query: "/a?b?c" gives "b?c".
    query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    return true;
}

std::string cleanPath(std::string_view path) {
    if (isClean(path)) return std::string(path);
    std::vector<std::string_view> segments;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        auto slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view segment = path.substr(pos, slash - pos);
        if (segment == "..") {
            // At the root there is nothing to pop and ".." is dropped: "/../a" becomes "/a", and
            // "/a/b/../c" becomes "/a/c".
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        pos = slash + 1;
    }
    std::string out;
    for (const auto segment : segments) {
        out += '/';
        out.append(segment);
    }
    if (out.empty()) return "/";
    if (path.ends_with('/')) out += '/';
    return out;
}

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// '%', '?' and '#' are not kept, so a file name holding them cannot be read as an escape, a query
// or a fragment.
bool keptInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string urlPathEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and index outside kUpperHex;
        // unsigned, it gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (keptInPath(c)) {
            out += ch;
        } else {
            out += '%';
            out += kUpperHex[c >> 4];
            out += kUpperHex[c & 0xF];
        }
    }
    return out;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string directoryListingHtml(const std::vector<std::pair<std::string, bool>>& entries) {
    std::string out = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& [name, isDirectory] : entries) {
        const std::string shown = isDirectory ? name + "/" : name;
        std::string href = urlPathEscape(shown);
        // "a:b" would read as a URL scheme ("javascript:..."); keep it relative.
        const auto colon = href.find(':');
        // Without any slash, find gives npos, which is greater than the colon's position, so "a:b"
        // becomes "./a:b".
        if (colon != std::string::npos && href.find('/') > colon) href.insert(0, "./");
        out += "<a href=\"" + href + "\">" + htmlEscape(shown) + "</a>\n";
    }
    out += "</pre>\n";
    return out;
}

}  // namespace zv
