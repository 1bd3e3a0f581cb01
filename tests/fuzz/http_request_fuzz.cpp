// libFuzzer target for what the server reads from a request before any handler: the
// head, the target (path, query, the path cleaner and the route match), cookies, form
// bodies and byte ranges. The first byte picks the parser, the rest is its input.
//
// Besides crashes and sanitizer reports it checks round trips through the matching
// writers, that the route table's redirects end after at most two steps, and that a
// head the quick reader takes is read the same by Beast's parser.
#include "server/cookies.h"
#include "server/forms.h"
#include "server/paths.h"
#include "server/ranges.h"
#include "server/request_head.h"
#include "server/request_parser.h"
#include "server/route_table.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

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
    check(parsed.status == zv::RangeStatus::ok || parsed.ranges.empty());
    if (parsed.status == zv::RangeStatus::none) check(header.empty() || header.starts_with("bytes="));
    if (parsed.status != zv::RangeStatus::ok) return;
    check(!parsed.ranges.empty());
    for (const auto& range : parsed.ranges) {
        check(range.length > 0);
        check(range.start < size && range.length <= size - range.start);
        check(zv::contentRangeValue(range, size).starts_with("bytes " + std::to_string(range.start) + "-"));
    }
}

// What the connection holds from its previous request, for the readers to overwrite.
zv::Request earlierRequest() {
    zv::Request request;
    request.method = "OLD";
    request.target = "/earlier";
    for (const char* name : {"Old-One", "Old-Two", "Old-Three"})
        request.headers.push_back({name, "a value longer than any string keeps inline"});
    return request;
}

bool sameHead(const zv::Request& a, const zv::Request& b) {
    if (a.method != b.method || a.target != b.target || a.headers.size() != b.headers.size()) return false;
    for (std::size_t i = 0; i < a.headers.size(); ++i)
        if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value) return false;
    return true;
}

// The first byte sets the header limit (16 to 4096), the rest is what the connection buffered.
void simpleHead(std::string_view input) {
    if (input.empty()) return;
    const std::size_t limit = 16 + 16 * static_cast<std::size_t>(static_cast<unsigned char>(input[0]));
    const std::string_view buffered = input.substr(1);
    zv::Request quick = earlierRequest();
    const auto head = zv::readSimpleHead(buffered, limit, quick);
    if (!head) {
        check(sameHead(quick, earlierRequest()));
        return;
    }
    zv::Request slow = earlierRequest();
    zv::RequestParser parser(slow);
    parser.header_limit(static_cast<std::uint32_t>(limit));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(buffered.data(), buffered.size()), ec);
    check(!ec && parser.is_done());
    check(used == head->consumed && parser.keep_alive() == head->keepAlive);
    check(sameHead(quick, slow));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: cookies(input); break;
    case 1: form(input); break;
    case 2: target(input); break;
    case 3: ranges(input); break;
    default: simpleHead(input); break;
    }
    return 0;
}
