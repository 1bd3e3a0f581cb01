#include "server/http_server.h"

#include "common/asio.h"
#include "common/log.h"
#include "server/cross_site.h"
#include "server/mime.h"
#include "server/paths.h"
#include "server/reply.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <limits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace zv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {


const std::string& httpDate() {
    static std::time_t cachedAt = 0;
    static std::string cached;
    std::time_t now = std::time(nullptr);
    if (now != cachedAt) {
        char text[64];
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached = text;
        cachedAt = now;
    }
    return cached;
}

std::string statusLine(int status) {
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
    line.append(reason.data(), reason.size());
    line += "\r\n";
    return line;
}

bool statusAllowsBody(int status) { return status >= 200 && status != 204 && status != 304; }

// Nothing reads the socket while a handler runs, so it turning readable means the client
// closed it (end of stream or an error) or already sent its next request. Only the first
// fires the request's clientGone; the watch ends with the handler. It is armed once the
// handler first gives the loop back: one that answers at once could not be stopped
// anyway, and arming costs a system call.
class ClientWatch {
public:
    ClientWatch(tcp::socket& socket, std::shared_ptr<CancelSignal> gone)
        : socket_(socket), state_(std::make_shared<State>()) {
        asio::post(socket_.get_executor(), [&socket = socket_, state = state_, gone = std::move(gone)]() mutable {
            if (!state->active) return;
            state->armed = true;
            arm(socket, std::move(state), std::move(gone));
        });
    }
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;
    ~ClientWatch() {
        state_->active = false;  // a completion already queued must not touch the socket
        if (!state_->armed) return;
        boost::system::error_code ignored;
        socket_.cancel(ignored);
    }

private:
    struct State {
        bool active = true;
        bool armed = false;
    };

    static void arm(tcp::socket& socket, std::shared_ptr<State> state, std::shared_ptr<CancelSignal> gone) {
        socket.async_wait(tcp::socket::wait_read, [&socket, state, gone](const boost::system::error_code& ec) {
            if (!state->active) return;
            if (ec) {
                gone->cancel();
                return;
            }
            char byte;
            const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                gone->cancel();
            } else if (n < 0) {
                arm(socket, state, gone);  // woken without data
            }
        });
    }

    tcp::socket& socket_;
    std::shared_ptr<State> state_;
};

}  // namespace

struct Connection {
    beast::tcp_stream* stream = nullptr;
    std::string peerAddress;
    bool idle = true;
    // No complete request header yet (a new or kept-alive connection): its slot may be
    // taken back for a newcomer.
    bool awaitingHeader = true;
    bool closing = false;
    // The client may still be sending a body we refused; see lingerBeforeClose.
    bool bodyLeftUnread = false;
};

// Closing a socket with unread input makes the kernel reset the connection, and
// a client still sending its refused body would lose our reply. So stop
// writing, then read and drop what still comes, within bounds.
Task<void> lingerBeforeClose(beast::tcp_stream& stream) {
    constexpr auto kLinger = std::chrono::seconds(2);
    constexpr std::size_t kLingerBytes = 64 << 20;
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(kLinger);
    std::array<char, 16384> sink;
    std::size_t drained = 0;
    while (!ec && drained < kLingerBytes)
        drained += co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

struct HttpServer::Impl {
    RouteTable routes;
    ServerLimits limits;
    tcp::acceptor acceptor{ioContext()};
    std::list<Connection> connections;
    bool stopping = false;
    // Wakes the accept loop when a slot frees up, and shutdown() when the last connection ends.
    asio::steady_timer slotFreed{ioContext(), asio::steady_timer::time_point::max()};
    asio::steady_timer allClosed{ioContext(), asio::steady_timer::time_point::max()};

    Task<void> serveConnection(tcp::socket socket);
    bool closeOldestAwaitingHeader();
    Task<bool> handleOne(beast::tcp_stream& stream, beast::flat_buffer& buffer, Connection& connection,
                         bool firstRequest);
    Task<bool> writeResponse(beast::tcp_stream& stream, const Request& request, Response& response,
                             bool keepAlive);
    Task<void> writeSimple(beast::tcp_stream& stream, int status, std::string_view text);
};

HttpServer::HttpServer(RouteTable routes, ServerLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->routes = std::move(routes);
    impl_->limits = limits;
}

HttpServer::~HttpServer() = default;

Result<void> HttpServer::listen(const std::string& address, std::uint16_t port) {
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) return fail("listen tcp " + address + ":" + std::to_string(port) + ": " + ec.message());
    tcp::endpoint endpoint(ip, port);
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor.close();
        return fail("listen tcp " + address + ":" + std::to_string(port) + ": " + ec.message());
    }
    return {};
}

Task<Result<void>> HttpServer::serve() {
    auto& self = *impl_;
    for (;;) {
        while (self.connections.size() >= self.limits.maxConnections && !self.stopping) {
            self.closeOldestAwaitingHeader();
            boost::system::error_code ignored;
            self.slotFreed.expires_at(asio::steady_timer::time_point::max());
            co_await self.slotFreed.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        if (self.stopping) co_return Result<void>{};
        boost::system::error_code ec;
        tcp::socket socket(ioContext());
        co_await self.acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (self.stopping) co_return Result<void>{};
        if (ec) {
            // Running out of descriptors is passing trouble, not a reason to stop serving.
            if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted) {
                co_await sleepFor(std::chrono::milliseconds(100));
                continue;
            }
            co_return fail("accept: " + ec.message());
        }
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(ioContext(), self.serveConnection(std::move(socket)), asio::detached);
    }
}

// Makes room at the bound. One at a time: a slot already being given back is enough.
bool HttpServer::Impl::closeOldestAwaitingHeader() {
    Connection* oldest = nullptr;
    for (auto& connection : connections) {
        if (connection.closing) return true;
        if (!oldest && connection.awaitingHeader && connection.stream) oldest = &connection;
    }
    if (!oldest) return false;
    oldest->closing = true;
    boost::system::error_code ignored;
    oldest->stream->socket().close(ignored);
    return true;
}

Task<void> HttpServer::shutdown() {
    auto& self = *impl_;
    self.stopping = true;
    boost::system::error_code ignored;
    self.acceptor.close(ignored);
    self.slotFreed.cancel();
    for (auto& connection : self.connections)
        if (connection.idle && connection.stream) connection.stream->socket().close(ignored);
    while (!self.connections.empty()) {
        self.allClosed.expires_at(asio::steady_timer::time_point::max());
        co_await self.allClosed.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

Task<void> HttpServer::Impl::serveConnection(tcp::socket socket) {
    boost::system::error_code peerError;
    const auto peer = socket.remote_endpoint(peerError);
    beast::tcp_stream stream(std::move(socket));
    boost::system::error_code ignored;
    stream.socket().non_blocking(true, ignored);  // for the first attempt at each reply
    connections.push_back(Connection{&stream, peerError ? std::string() : peer.address().to_string()});
    auto self = std::prev(connections.end());
    beast::flat_buffer buffer;
    bool first = true;
    try {
        while (co_await handleOne(stream, buffer, *self, first)) first = false;
    } catch (const std::exception& error) {
        logLine(std::string("http: connection error: ") + error.what());
    }
    if (self->bodyLeftUnread) co_await lingerBeforeClose(stream);
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
    connections.erase(self);
    slotFreed.cancel();
    if (connections.empty()) allClosed.cancel();
}

// Serves one request; returns whether the connection stays open for another.
Task<bool> HttpServer::Impl::handleOne(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       Connection& connection, bool firstRequest) {
    boost::system::error_code ec;
    connection.idle = true;
    connection.awaitingHeader = true;
    if (stopping || connection.closing) co_return false;
    if (buffer.size() == 0) {
        // The client sends its next request only once it has the reply, so reading at once
        // mostly finds nothing and costs a system call; first let the loop serve others.
        if (!firstRequest) co_await asio::post(asio::use_awaitable);
        stream.expires_after(firstRequest ? limits.headerTimeout : limits.idleTimeout);
        auto space = buffer.prepare(4096);
        std::size_t n = co_await stream.async_read_some(space, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        buffer.commit(n);
    }
    connection.idle = false;

    http::request_parser<http::empty_body> headerParser;
    headerParser.header_limit(limits.headerLimit);
    // The route's own limit is applied once the route is known, below.
    headerParser.body_limit(std::numeric_limits<std::uint64_t>::max());
    headerParser.eager(false);
    // A header already in the buffer (the common case) is parsed here; the asynchronous
    // read is for the rest of one that is still coming.
    buffer.consume(headerParser.put(buffer.data(), ec));
    if (ec == http::error::need_more) {
        ec = {};
        stream.expires_after(limits.headerTimeout);
        co_await http::async_read_header(stream, buffer, headerParser, asio::redirect_error(asio::use_awaitable, ec));
    }
    connection.awaitingHeader = false;
    if (connection.closing) co_return false;
    if (ec) {
        if (ec == http::error::header_limit)
            co_await writeSimple(stream, 431, "431 Request Header Fields Too Large");
        else if (ec != beast::error::timeout && ec != http::error::end_of_stream && ec != asio::error::eof &&
                 ec != asio::error::operation_aborted && ec != asio::error::connection_reset)
            co_await writeSimple(stream, 400, "400 Bad Request");
        co_return false;
    }

    auto& head = headerParser.get();
    Request request;
    request.method = std::string(head.method_string());
    request.target = std::string(head.target());
    std::string_view rawPath, rawQuery;
    if (!splitRequestTarget(request.target, rawPath, rawQuery)) {
        co_await writeSimple(stream, 400, "400 Bad Request");
        co_return false;
    }
    auto decoded = percentDecodePath(rawPath);
    if (!decoded) {
        co_await writeSimple(stream, 400, "400 Bad Request");
        co_return false;
    }
    request.path = std::move(*decoded);
    request.rawQuery = std::string(rawQuery);
    request.clientAddress = connection.peerAddress;
    request.headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
    for (const auto& field : head)
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    bool keepAlive = head.keep_alive();

    auto match = routes.match(request.path, request.rawQuery);
    const Route* route = match.route;
    std::size_t bodyLimit = route ? route->options.bodyLimit : kDefaultBodyLimit;

    // The body: refused unread when it is known to be too large, otherwise read up to the limit.
    bool bodyUnread = false;
    if (!headerParser.is_done()) {
        auto length = headerParser.content_length();
        if (length && *length > bodyLimit) {
            request.bodyTooLarge = true;
            bodyUnread = true;
        } else {
            if (equalsIgnoreCase(request.header("Expect"), "100-continue")) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                stream.expires_after(limits.writeTimeout);
                co_await asio::async_write(stream, asio::buffer(kContinue), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return false;
            }
            // Large bodies are read in big steps instead of the buffer's small default ones.
            if (length && *length > 16384)
                buffer.reserve(buffer.size() + static_cast<std::size_t>(std::min<std::uint64_t>(*length, 256 * 1024)));
            http::request_parser<http::string_body> bodyParser(std::move(headerParser));
            bodyParser.body_limit(bodyLimit);
            stream.expires_after(limits.bodyTimeout);
            co_await http::async_read(stream, buffer, bodyParser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == http::error::body_limit) {
                request.bodyTooLarge = true;
                bodyUnread = true;
            } else if (ec) {
                if (ec != beast::error::timeout && ec != asio::error::eof && ec != http::error::partial_message &&
                    ec != asio::error::connection_reset)
                    co_await writeSimple(stream, 400, "400 Bad Request");
                co_return false;
            } else {
                request.body = std::move(bodyParser.get().body());
            }
        }
    }
    stream.expires_never();
    if (bodyUnread) {
        keepAlive = false;
        connection.bodyLeftUnread = true;
    }

    Response response;
    response.headers.reserve(4);
    // Ahead of every route, so the public login is covered as well.
    if (isCrossSiteRequest(request)) {
        respondError(response, "Forbidden", 403);
    } else if (!route) {
        if (!match.redirectTo.empty()) {
            redirect(request, response, match.redirectTo, 301);
        } else {
            respondError(response, "404 page not found", 404);
        }
    } else if (request.bodyTooLarge && !route->options.answersOversizeBody) {
        respondError(response, "request body too large", 413);
    } else {
        try {
            ClientWatch watch(stream.socket(), request.clientGone);
            co_await route->handler(request, response);
        } catch (const std::exception& error) {
            logLine("http: handler for " + request.path + " failed: " + error.what());
            response = Response{};
            respondError(response, "internal server error", 500);
            keepAlive = false;
        }
    }
    if (stopping) keepAlive = false;
    co_return co_await writeResponse(stream, request, response, keepAlive) && keepAlive;
}

Task<bool> HttpServer::Impl::writeResponse(beast::tcp_stream& stream, const Request& request, Response& response,
                                           bool keepAlive) {
    std::string_view body = response.bodyView();
    bool withBody = statusAllowsBody(response.status);
    if (withBody && !body.empty() && !response.hasHeader("Content-Type"))
        response.setHeader("Content-Type", std::string(detectContentType(body)));

    std::string head;
    head.reserve(256);
    head += statusLine(response.status);
    for (const auto& field : response.headers) {
        head += field.name;
        head += ": ";
        head += field.value;
        head += "\r\n";
    }
    head += "Date: ";
    head += httpDate();
    head += "\r\n";
    if (withBody) {
        head += "Content-Length: ";
        head += std::to_string(body.size());
        head += "\r\n";
    }
    if (!keepAlive) head += "Connection: close\r\n";
    head += "\r\n";

    bool sendBody = withBody && request.method != "HEAD";
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(sendBody ? body : std::string_view())};
    // A reply the socket takes at once (the common case) needs no timer and no wait; the
    // socket is non-blocking for this (serveConnection).
    boost::system::error_code ec;
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
    rest.consume(stream.socket().write_some(buffers, ec));
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    if (!ec && beast::buffer_bytes(rest) > 0) {
        stream.expires_after(limits.writeTimeout);
        co_await asio::async_write(stream, rest, asio::redirect_error(asio::use_awaitable, ec));
        stream.expires_never();
    }
    if (ec && response.onWriteError) response.onWriteError(ec.message());
    co_return !ec;
}

// Protocol-level refusals, written before a handler ever runs; the connection closes after.
Task<void> HttpServer::Impl::writeSimple(beast::tcp_stream& stream, int status, std::string_view text) {
    std::string reply = statusLine(status) +
                        "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
    boost::system::error_code ec;
    stream.expires_after(limits.writeTimeout);
    co_await asio::async_write(stream, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace zv
