/*
 * Turns the text of a subscription into a list of share links. A body is first normalized, which
 * undoes base64 when the result holds links, and extraction then treats it either as a web page or
 * as one link per line. Pages are searched for quoted href values first and for bare links only
 * when that finds nothing. The scanners work on views of the caller's text and copy only the links
 * they keep.
 */
#include "proxy/subscriptions.h"

#include "common/text.h"
#include "proxy/share_links.h"

#include <array>

// Hand-written scanners instead of regular expressions: bodies run to 10 MiB, and a
// backtracking engine recurses per character on matches that long.
namespace zv::proxy {
namespace {

constexpr std::array<std::string_view, 9> kLineSchemes = {"vless://",   "vmess://",   "trojan://",
                                                          "ss://",      "socks4://",  "socks5://",
                                                          "socks://",   "http://",    "https://"};
// Names before "://" that mark a body as a list of links.
constexpr std::array<std::string_view, 8> kBodyMarkers = {"vless", "vmess", "trojan", "ss",
                                                          "socks4", "socks5", "http", "https"};
// Shorter than the line list: web and SOCKS addresses in the running text of a page are not
// collected as links.
constexpr std::array<std::string_view, 4> kPageSchemes = {"vless://", "vmess://", "trojan://", "ss://"};

bool equalsIgnoreCaseAt(std::string_view text, std::size_t at, std::string_view word) {
    // The bounds test must come first, since substr throws when the position lies past the end.
    return at <= text.size() && startsWithIgnoreCase(text.substr(at), word);
}

// `lower` starts with "<".
bool containsTagIgnoreCase(std::string_view text, std::string_view lower) {
    for (auto at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (equalsIgnoreCaseAt(text, at, lower)) return true;
    }
    return false;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

bool endsLinkInPage(char c) {
    switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case '<': case '>': case '"': case '\'':
        return true;
    default:
        return false;
    }
}

void appendHrefLinks(std::string_view text, std::vector<std::string>& links) {
    constexpr std::string_view kHref = "href=";
    std::size_t from = 0;
    for (auto at = text.find(kHref); at != std::string_view::npos; at = text.find(kHref, from)) {
        // Set before the checks, so each `continue` below resumes one character further on and the
        // loop always advances.
        from = at + 1;
        const std::size_t open = at + kHref.size();
        if (open >= text.size() || !isQuote(text[open])) continue;
        std::size_t end = open + 1;
        while (end < text.size() && !isQuote(text[end])) ++end;
        // A value that is never closed or is empty gives no link; the search goes on just behind
        // this "href=".
        if (end == text.size() || end == open + 1) continue;
        const auto value = text.substr(open + 1, end - open - 1);
        if (hasValidScheme(value)) links.emplace_back(value);
        from = end + 1;
    }
}

// The tail of "vless://" or "vmess://" is no link of its own.
bool isTailOfLongerScheme(std::string_view text, std::size_t at, std::string_view scheme) {
    return scheme == "ss://" && at >= 3 && (equalsIgnoreCaseAt(text, at - 3, "vle") || equalsIgnoreCaseAt(text, at - 3, "vme"));
}

void appendPageLinks(std::string_view text, std::string_view scheme, std::vector<std::string>& links) {
    std::size_t from = 0;
    for (auto at = text.find(scheme); at != std::string_view::npos; at = text.find(scheme, from)) {
        from = at + 1;
        // Checked before the scan, so a long run of tails is not read once per tail.
        if (isTailOfLongerScheme(text, at, scheme)) continue;
        std::size_t end = at + scheme.size();
        while (end < text.size() && !endsLinkInPage(text[end])) ++end;
        // A bare scheme with nothing after it is not a link.
        if (end == at + scheme.size()) continue;
        links.emplace_back(text.substr(at, end - at));
        from = end;
    }
}

}  // namespace

bool hasValidScheme(std::string_view text) {
    for (const auto scheme : kLineSchemes) {
        if (equalsIgnoreCaseAt(text, 0, scheme)) return true;
    }
    return false;
}

bool looksLikeLinks(std::string_view text) {
    for (auto at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 1)) {
        for (const auto marker : kBodyMarkers) {
            if (at >= marker.size() && equalsIgnoreCaseAt(text, at - marker.size(), marker)) return true;
        }
    }
    return false;
}

bool isHTML(std::string_view text) {
    const auto trimmed = trimSpace(text);
    if (containsTagIgnoreCase(trimmed, "<html") || containsTagIgnoreCase(trimmed, "<!doctype")) return true;
    // "<" and a lower-case letter with a ">" anywhere after them.
    for (auto at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] >= 'a' && text[at + 1] <= 'z') {
            // The first such "<" settles the answer: if the last ">" does not follow it, it cannot
            // follow a later one either. "<a>" has them at 0 and 2 and counts as a page.
            const auto close = text.rfind('>');
            return close != std::string_view::npos && close > at + 1;
        }
    }
    return false;
}

std::string normalizeSubscriptionBody(std::string_view body) {
    const auto trimmed = trimSpace(body);
    if (trimmed.empty()) return {};
    auto decoded = base64Decode(trimmed);
    // Plain text can happen to be valid base64, so the decoded form is taken only when it shows a
    // link; otherwise the trimmed body is returned as it came.
    if (decoded && looksLikeLinks(*decoded)) return std::move(*decoded);
    return std::string(trimmed);
}

std::vector<std::string> extractLinksFromHTML(std::string_view text) {
    std::vector<std::string> links;
    appendHrefLinks(text, links);
    if (!links.empty()) return links;
    // One pass per scheme, so the links come out grouped by scheme and not in the order of the
    // page.
    for (const auto scheme : kPageSchemes) appendPageLinks(text, scheme, links);
    return links;
}

std::vector<std::string> extractLinks(std::string_view text) {
    if (isHTML(text)) return extractLinksFromHTML(text);
    std::vector<std::string> links;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto link = trimSpace(text.substr(0, end));
        if (!link.empty() && hasValidScheme(link)) links.emplace_back(link);
        // The last line may lack a line feed; the whole rest is then removed, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return links;
}

}  // namespace zv::proxy
