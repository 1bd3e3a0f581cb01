/*
 * Splits absolute http(s) URLs into the parts a request needs and turns a redirect's reference
 * into an absolute URL. parseHttpUrl checks the base of every resolution, and also references that
 * bring their own host, before text is put together again. The helpers hand around views into
 * strings their callers keep alive. A query keeps its "?" throughout, so path and query join by
 * plain concatenation.
 */
#include "common/url.h"

#include "common/text.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zv {

namespace {

// RFC 3986 section 5.2.4, for a path that starts with "/".
std::string removeDotSegments(std::string_view path) {
    // These views point into path, so the result is copied into out before returning. "/a/b/../c"
    // keeps a and c and gives "/a/c".
    std::vector<std::string_view> kept;
    bool trailingSlash = false;
    auto segments = splitString(path, '/');
    // Piece 0 is the empty text before the leading "/", hence the start at 1.
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto segment = segments[i];
        trailingSlash = segment == "." || segment == "..";
        if (segment == "..") {
            // A ".." at the root has nothing to remove and just disappears: "/../x" gives "/x".
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
    }
    std::string out;
    for (const auto segment : kept) {
        out += '/';
        out += segment;
    }
    // A final "." or ".." names a directory, so "/a/b/.." gives "/a/"; a path with nothing left
    // becomes "/".
    if (trailingSlash || out.empty()) out += '/';
    return out;
}

// "%" passes through, so escapes already present are not encoded twice: "a b%20c" becomes
// "a%20b%20c".
std::string encodeLoosely(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ' || byte >= 0x80) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// A "/" or "?" before the colon fails the character test, so "a/b:c" counts as a relative path.
bool hasScheme(std::string_view reference) {
    const auto colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = reference[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other)) return false;
    }
    return true;
}

std::pair<std::string_view, std::string_view> splitQuery(std::string_view target) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return {target, {}};
    return {target.substr(0, question), target.substr(question)};
}

}  // namespace

Result<HttpUrl> parseHttpUrl(std::string_view text) {
    for (const unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return fail("invalid character in URL \"" + std::string(text) + "\"");
    }
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
        return fail("invalid URL \"" + std::string(text) + "\": missing scheme");
    }
    HttpUrl url;
    url.scheme = toLowerAscii(text.substr(0, schemeEnd));
    std::uint16_t defaultPort = 0;
    if (url.scheme == "http") {
        defaultPort = 80;
    } else if (url.scheme == "https") {
        defaultPort = 443;
    } else {
        return fail("unsupported protocol scheme \"" + url.scheme + "\"");
    }

    std::string_view rest = text.substr(schemeEnd + 3);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    // substr would throw for npos, so a URL with nothing after the host gets an empty target here
    // and "/" at the end.
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos) return fail("user information in URLs is not supported");
    url.authority = std::string(authority);

    std::string_view host = authority;
    std::string_view port;
    // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:8080" gives host "::1" and port "8080".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return fail("invalid URL \"" + std::string(text) + "\": unclosed [");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("invalid URL \"" + std::string(text) + "\": bad port");
            port = after.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return fail("invalid URL \"" + std::string(text) + "\": missing host");
    url.host = std::string(host);
    url.port = defaultPort;
    if (!port.empty()) {
        // parseDecimalInt accepts a sign, so the digit test is what refuses "+80". An empty port,
        // as in "host:", never gets here and keeps the default.
        const bool digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        const auto value = digits ? parseDecimalInt(port) : std::nullopt;
        if (!value || *value < 1 || *value > 65535) {
            return fail("invalid URL \"" + std::string(text) + "\": bad port \"" + std::string(port) + "\"");
        }
        url.port = static_cast<std::uint16_t>(*value);
    }
    url.target = target.empty() ? "/" : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
    return url;
}

Result<std::string> resolveUrlReference(std::string_view baseText, std::string_view referenceText) {
    auto base = parseHttpUrl(baseText);
    if (!base) return std::unexpected(base.error());
    // Unlike parseHttpUrl this lets an inner space through, because encodeLoosely turns it into
    // "%20" afterwards.
    for (const unsigned char c : trimSpace(referenceText)) {
        if (c < 0x20 || c == 0x7f) return fail("invalid character in URL \"" + std::string(referenceText) + "\"");
    }
    std::string reference = encodeLoosely(trimSpace(referenceText));
    if (const auto hash = reference.find('#'); hash != std::string::npos) reference.resize(hash);

    const auto normalised = [](const std::string& absolute) -> Result<std::string> {
        auto url = parseHttpUrl(absolute);
        if (!url) return std::unexpected(url.error());
        // Only the path is normalised; a ".." inside the query stays as written.
        const auto [path, query] = splitQuery(url->target);
        return url->scheme + "://" + url->authority + removeDotSegments(path) + std::string(query);
    };
    if (hasScheme(reference)) return normalised(reference);
    if (reference.starts_with("//")) return normalised(base->scheme + ":" + reference);

    const auto [basePath, baseQuery] = splitQuery(base->target);
    const auto [path, query] = splitQuery(reference);
    std::string target;
    // Without a path the base path stays. For base "/a/b?x=1", an empty reference keeps "?x=1",
    // while "?y=2" gives "/a/b?y=2".
    if (path.empty()) {
        target = std::string(basePath) + std::string(reference.find('?') == std::string::npos ? baseQuery : query);
    } else if (path.front() == '/') {
        target = removeDotSegments(path) + std::string(query);
    } else {
        // The base target starts with "/", so rfind succeeds. "/a/b" with "../c" is joined as
        // "/a/../c" and becomes "/c".
        const auto directory = basePath.substr(0, basePath.rfind('/') + 1);
        target = removeDotSegments(std::string(directory) + std::string(path)) + std::string(query);
    }
    return base->scheme + "://" + base->authority + target;
}

}  // namespace zv
