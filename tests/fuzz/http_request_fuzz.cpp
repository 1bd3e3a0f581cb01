// libFuzzer target for what the server reads from a request before any handler: the
// target (path, query, the path cleaner and the route match), cookies, form bodies and
// byte ranges. The first byte picks the parser, the rest is its input.
//
// Besides crashes and sanitizer reports it checks round trips through the matching
// writers, and that the route table's redirects
// end after at most two steps.
#include "server/cookies.h"
#include "server/forms.h"
#include "server/paths.h"
#include "server/ranges.h"
#include "server/route_table.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::string formEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

void cookies(std::string_view header) {
    const auto parsed = zv::parseCookieHeader(header);
    std::string again;
    for (const auto& [name, value] : parsed) {
        check(!name.empty());
        for (const char c : value) check(c > 0x20 && c < 0x7F && c != ';' && c != '"' && c != ',' && c != '\\');
        again += name + "=" + value + "; ";
    }
    check(zv::parseCookieHeader(again) == parsed);
}

void form(std::string_view body) {
    const auto pairs = zv::parseUrlEncoded(body);
    if (!pairs) {
        check(!pairs.error().message.empty());
        return;
    }
    std::string again;
    for (const auto& [key, value] : *pairs) again += formEscape(key) + "=" + formEscape(value) + "&";
    const auto reread = zv::parseUrlEncoded(again);
    check(reread && *reread == *pairs);
}

zv::Task<void> unused(zv::Request&, zv::Response&) { co_return; }

const zv::RouteTable& routes() {
    static const zv::RouteTable table = [] {
        zv::RouteTable t;
        for (const char* pattern : {"/", "/save", "/config", "/login", "/js/", "/proxy/", "/proxy/start", "/geo/list"})
            t.handle(pattern, unused);
        return t;
    }();
    return table;
}

// The path the server routes on, or nothing where it answers 400.
std::optional<std::string> routedPath(std::string_view target, std::string_view& rawQuery) {
    std::string_view rawPath;
    if (!zv::splitRequestTarget(target, rawPath, rawQuery)) return std::nullopt;
    check(rawPath.starts_with('/'));
    auto decoded = zv::percentDecodePath(rawPath);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

void target(std::string_view text) {
    std::string_view rawQuery;
    const auto path = routedPath(text, rawQuery);
    if (!path) return;

    const std::string cleaned = zv::cleanPath(*path);
    check(cleaned.starts_with('/'));
    check(zv::cleanPath(cleaned) == cleaned);
    check(cleaned.find("//") == std::string::npos);
    check(cleaned.find("/./") == std::string::npos && cleaned.find("/../") == std::string::npos);
    check(!cleaned.ends_with("/..") && !cleaned.ends_with("/."));
    check(zv::percentDecodePath(zv::urlPathEscape(*path)) == *path);

    // Redirects end: one to the cleaned path, one more to a subtree's slash at most.
    std::string current = *path;
    std::string_view query = rawQuery;
    std::string location;  // holds `query` after the first step
    for (int hop = 0;; ++hop) {
        const auto match = routes().match(current, query);
        if (match.route || match.redirectTo.empty()) {
            check(match.redirectTo.empty());
            return;
        }
        check(hop < 2);
        location = match.redirectTo;
        std::string_view nextQuery;
        auto next = routedPath(location, nextQuery);
        check(next.has_value() && nextQuery == rawQuery);
        current = std::move(*next);
        query = nextQuery;
    }
}

void ranges(std::string_view input) {
    static constexpr std::uint64_t kSizes[] = {0, 1, 2, 9, 10, 100, 4096, std::uint64_t{1} << 63,
                                               std::numeric_limits<std::uint64_t>::max()};
    if (input.empty()) return;
    const std::uint64_t size = kSizes[static_cast<unsigned char>(input[0]) % std::size(kSizes)];
    const std::string_view header = input.substr(1);
    const auto parsed = zv::parseRangeHeader(header, size);
    check(parsed.status == zv::RangeStatus::Ok || parsed.ranges.empty());
    if (parsed.status == zv::RangeStatus::None) check(header.empty() || header.starts_with("bytes="));
    if (parsed.status != zv::RangeStatus::Ok) return;
    check(!parsed.ranges.empty());
    for (const auto& range : parsed.ranges) {
        check(range.length > 0);
        check(range.start < size && range.length <= size - range.start);
        check(zv::contentRangeValue(range, size).starts_with("bytes " + std::to_string(range.start) + "-"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: cookies(input); break;
    case 1: form(input); break;
    case 2: target(input); break;
    default: ranges(input); break;
    }
    return 0;
}
