#include "common/asio.h"

#include "common/http_client.h"

#include "common/text.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <limits>
#include <memory>

namespace zv {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kChunkSize = 16 * 1024;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

bool hasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

enum class Phase { connecting, sending, awaitingHeaders, readingBody };

const char* phaseText(Phase phase) {
    switch (phase) {
    case Phase::connecting: return "connecting";
    case Phase::sending: return "sending the request";
    case Phase::awaitingHeaders: return "awaiting headers";
    case Phase::readingBody: return "reading the body";
    }
    return "";
}

// Everything the deadline timer may have to cancel. The timer's handler keeps it
// alive, so it outlives the request coroutine if need be.
struct Connection {
    explicit Connection(const boost::asio::any_io_executor& executor)
        : resolver(executor), stream(executor), deadline(executor) {}

    tcp::resolver resolver;
    beast::tcp_stream stream;  // a TLS stream will wrap this one
    boost::asio::steady_timer deadline;
    std::chrono::milliseconds limit{};
    Phase phase = Phase::connecting;
    bool timedOut = false;

    void abort() {
        resolver.cancel();
        beast::error_code ignored;
        stream.socket().close(ignored);
    }

    std::string failure(std::string_view what, const beast::error_code& ec) const {
        if (timedOut) {
            return "timeout: no complete reply within " + std::to_string(limit.count()) + " ms (deadline exceeded while " +
                   phaseText(phase) + ")";
        }
        return std::string(what) + ": " + ec.message();
    }
};

Task<Result<std::vector<tcp::endpoint>>> resolve(Connection& connection, const HttpUrl& url) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(url.host, ec);
    if (!ec) co_return std::vector<tcp::endpoint>{{address, url.port}};
    // No name service lookup for the router's own names: NSS is unreliable in the static build.
    if (equalsIgnoreCase(url.host, "localhost")) {
        co_return std::vector<tcp::endpoint>{{boost::asio::ip::address_v4::loopback(), url.port}};
    }
    const auto results = co_await connection.resolver.async_resolve(
        url.host, std::to_string(url.port), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return fail(connection.failure("lookup " + url.host, ec));
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) co_return fail("lookup " + url.host + ": no addresses");
    co_return endpoints;
}

http::request<http::string_body> buildRequest(const HttpRequest& request, const HttpUrl& url) {
    http::request<http::string_body> message;
    message.method_string(request.method);
    message.target(url.target);
    message.version(11);
    bool hostGiven = false;
    for (const auto& header : request.headers) hostGiven = hostGiven || equalsIgnoreCase(header.name, "Host");
    if (!hostGiven) message.set(http::field::host, url.authority);
    for (const auto& header : request.headers) message.insert(header.name, header.value);
    message.set(http::field::connection, "close");  // one request per connection
    message.body() = request.body;
    message.prepare_payload();
    return message;
}

// The exchange proper, over any connected stream (plain TCP now, TLS later).
template <class Stream>
Task<Result<HttpExchange>> exchangeOver(Stream& stream, Connection& connection,
                                        const http::request<http::string_body>& message,
                                        const HttpClientOptions& options) {
    beast::error_code ec;
    connection.phase = Phase::sending;
    co_await http::async_write(stream, message, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return fail(connection.failure("write request", ec));

    connection.phase = Phase::awaitingHeaders;
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    // The cut below bounds memory instead. (boost::none trips a comparison bug in Boost 1.74.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (message.method() == http::verb::head) parser.skip(true);
    co_await http::async_read_header(stream, buffer, parser, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return fail(connection.failure("read response header", ec));

    HttpExchange exchange;
    auto& response = exchange.response;
    response.status = static_cast<int>(parser.get().result_int());
    for (const auto& field : parser.get()) {
        response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    if (!options.readBody) co_return exchange;

    connection.phase = Phase::readingBody;
    std::vector<char> chunk(std::min(kChunkSize, options.bodyLimit));
    while (!parser.is_done() && response.body.size() < options.bodyLimit) {
        const std::size_t want = std::min(chunk.size(), options.bodyLimit - response.body.size());
        parser.get().body().data = chunk.data();
        parser.get().body().size = want;
        co_await http::async_read(stream, buffer, parser, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec == http::error::need_buffer) ec = {};
        response.body.append(chunk.data(), want - parser.get().body().size);
        if (ec) {
            exchange.bodyError = Error{connection.failure("read response body", ec)};
            break;
        }
    }
    co_return exchange;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& header : headers) {
        if (equalsIgnoreCase(header.name, name)) return header.value;
    }
    return {};
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& header : headers) {
        if (equalsIgnoreCase(header.name, name)) values.push_back(header.value);
    }
    return values;
}

HttpClientOptions routerClientOptions(std::size_t bodyLimit) {
    return HttpClientOptions{kRouterClientLimit, bodyLimit, true};
}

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
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos) return fail("user information in URLs is not supported");
    url.authority = std::string(authority);

    std::string_view host = authority;
    std::string_view port;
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

Task<Result<HttpExchange>> httpExchange(HttpRequest request, HttpClientOptions options) {
    auto url = parseHttpUrl(request.url);
    if (!url) co_return std::unexpected(url.error());
    if (url->scheme != "http") co_return fail("unsupported protocol scheme \"" + url->scheme + "\"");
    if (request.method.empty() || hasLineBreakOrNul(request.method) ||
        request.method.find(' ') != std::string::npos) {
        co_return fail("invalid method \"" + request.method + "\"");
    }
    for (const auto& header : request.headers) {
        if (header.name.empty() || hasLineBreakOrNul(header.name) || hasLineBreakOrNul(header.value)) {
            co_return fail("invalid header field \"" + header.name + "\"");
        }
    }

    auto connection = std::make_shared<Connection>(co_await boost::asio::this_coro::executor);
    connection->limit = options.overallLimit;
    connection->deadline.expires_after(options.overallLimit);
    connection->deadline.async_wait([connection](const boost::system::error_code& ec) {
        if (ec) return;
        connection->timedOut = true;
        connection->abort();
    });
    struct Finish {
        std::shared_ptr<Connection> connection;
        ~Finish() {
            connection->deadline.cancel();
            beast::error_code ignored;
            connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            connection->stream.socket().close(ignored);
        }
    } finish{connection};

    auto endpoints = co_await resolve(*connection, *url);
    if (!endpoints) co_return std::unexpected(endpoints.error());
    if (connection->timedOut) co_return fail(connection->failure("", {}));

    beast::error_code ec;
    co_await connection->stream.async_connect(*endpoints, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return fail(connection->failure("dial tcp " + url->host + ":" + std::to_string(url->port), ec));

    const auto message = buildRequest(request, *url);
    co_return co_await exchangeOver(connection->stream, *connection, message, options);
}

Task<Result<HttpResponse>> httpRequest(HttpRequest request, HttpClientOptions options) {
    auto exchange = co_await httpExchange(std::move(request), options);
    if (!exchange) co_return std::unexpected(exchange.error());
    if (exchange->bodyError) co_return std::unexpected(*exchange->bodyError);
    co_return std::move(exchange->response);
}

}  // namespace zv
