// The quick request-head reader against Beast's parser, on a wrk /ping and a browser-like
// head, each read again and again into one kept Request as the server does.
//
//   g++ -std=c++23 -O2 -Isrc -DBOOST_BEAST_USE_STD_STRING_VIEW bench/request_head_bench.cpp
//     src/server/request_head.cpp src/common/text.cpp -o build/request_head_bench
//   build/request_head_bench                    # nanoseconds per head, both readers
//   valgrind --tool=callgrind build/request_head_bench quick|beast ping|browser N
//
// Instructions per head: the callgrind totals for N = 100000 and N = 0, their difference
// divided by 100000.
#include "server/request_head.h"
#include "server/request_parser.h"

#include "measure.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

namespace {

constexpr std::string_view kPing =
    "GET /ping HTTP/1.1\r\nHost: 10.0.0.1:2000\r\n"
    "Cookie: zvsession=0123456789abcdefghijABCDEFGHIJ-_0123456789a\r\n\r\n";

constexpr std::string_view kBrowser =
    "GET /proxy/ HTTP/1.1\r\n"
    "Host: 192.168.1.1:2000\r\n"
    "Connection: keep-alive\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "Referer: http://192.168.1.1:2000/\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n"
    "Cookie: zvsession=0123456789abcdefghijABCDEFGHIJ-_0123456789a\r\n"
    "\r\n";

constexpr std::size_t kHeaderLimit = 64 * 1024;

std::size_t readQuick(std::string_view head, zv::Request& request) {
    const auto read = zv::readSimpleHead(head, kHeaderLimit, request);
    if (!read) std::abort();
    return read->consumed;
}

// As the server sets it up for each request.
std::size_t readBeast(std::string_view head, zv::Request& request, std::optional<zv::RequestParser>& parser) {
    parser.emplace(request);
    parser->header_limit(kHeaderLimit);
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser->eager(false);
    boost::system::error_code ec;
    const std::size_t used = parser->put(boost::asio::buffer(head.data(), head.size()), ec);
    if (ec || !parser->is_done()) std::abort();
    return used;
}

std::size_t run(bool quick, std::string_view head, long count) {
    zv::Request request;
    std::optional<zv::RequestParser> parser;
    std::size_t total = 0;
    for (long i = 0; i < count; ++i) total += quick ? readQuick(head, request) : readBeast(head, request, parser);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4) {
        const bool quick = std::string_view(argv[1]) == "quick";
        const std::string_view head = std::string_view(argv[2]) == "ping" ? kPing : kBrowser;
        return run(quick, head, std::atol(argv[3])) == 0 ? 0 : 1;
    }
    constexpr long kCount = 200000;
    for (const auto& [name, head] : {std::pair{"ping", kPing}, std::pair{"browser", kBrowser}}) {
        const double quickMs = bench::medianMs([&] { run(true, head, kCount); }, 9);
        const double beastMs = bench::medianMs([&] { run(false, head, kCount); }, 9);
        std::printf("%-8s %4zu bytes: quick %6.1f ns, Beast %6.1f ns per head\n", name, head.size(),
                    quickMs * 1e6 / kCount, beastMs * 1e6 / kCount);
    }
}
