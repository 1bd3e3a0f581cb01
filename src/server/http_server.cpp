#include "server/http_server.h"

#include "common/asio.h"
#include "common/log.h"
#include "server/cross_site.h"
#include "server/host_check.h"
#include "server/mime.h"
#include "server/paths.h"
#include "server/protective_headers.h"
#include "server/reply.h"
#include "server/request_head.h"
#include "server/request_parser.h"
#include "server/socket_readiness.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <iterator>
#include <limits>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

namespace zv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace std::string_view_literals;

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

void appendNumber(std::string& out, std::uint64_t number) {
    char digits[24];
    auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

void appendStatusLine(std::string& out, int status) {
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    out += "HTTP/1.1 "sv;
    appendNumber(out, static_cast<std::uint64_t>(status));
    out += ' ';
    out.append(reason.data(), reason.size());
    out += "\r\n"sv;
}

bool statusAllowsBody(int status) { return status >= 200 && status != 204 && status != 304; }

// A connection's time limit, set and moved on every request. Moving a timer costs a trip
// through the timer queue, so the timer stays set and is only moved when the limit comes
// nearer; when it fires early it sets itself again for the current limit. A limit that
// passes closes the socket, so whatever waits on it ends.
class Deadline {
public:
    explicit Deadline(tcp::socket& socket) : state_(std::make_shared<State>(socket)) {}
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() {
        state_->socket = nullptr;
        state_->timer.cancel();
    }

    void after(std::chrono::steady_clock::duration limit) {
        auto& state = *state_;
        state.due = Clock::now() + limit;
        if (!state.waiting || state.timer.expiry() > state.due) arm(state_);
    }
    void never() { state_->due = Clock::time_point::max(); }
    bool expired() const { return state_->expired; }
    // An operation that failed because the limit passed reports a timeout.
    void explain(boost::system::error_code& ec) const {
        if (ec && expired()) ec = beast::error::timeout;
    }

private:
    using Clock = asio::steady_timer::clock_type;
    struct State {
        explicit State(tcp::socket& socket) : socket(&socket), timer(socket.get_executor()) {}
        tcp::socket* socket;
        asio::steady_timer timer;
        Clock::time_point due = Clock::time_point::max();
        bool waiting = false;
        bool expired = false;
    };

    static void arm(const std::shared_ptr<State>& state) {
        state->timer.expires_at(state->due);
        state->waiting = true;
        state->timer.async_wait([state](const boost::system::error_code& ec) {
            if (ec == asio::error::operation_aborted || !state->socket) return;  // moved, or the connection ended
            state->waiting = false;
            if (state->due == Clock::time_point::max()) return;
            if (Clock::now() < state->due) {
                arm(state);
                return;
            }
            state->expired = true;
            boost::system::error_code ignored;
            state->socket->close(ignored);
        });
    }

    std::shared_ptr<State> state_;
};

// Nothing reads the socket while a handler runs, so it turning readable means the client
// closed it (end of stream or an error) or already sent its next request. Only the first
// fires the request's clientGone; the watch ends with the handler. It is armed only once
// something subscribes to clientGone (an outside fetch): most handlers never do, and arming
// costs a system call. One per connection, watching one handler at a time.
class ClientWatch {
    struct State;

public:
    explicit ClientWatch(tcp::socket& socket) : state_(std::make_shared<State>(socket)) {}
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;
    ~ClientWatch() { state_->socket = nullptr; }

    // Watches while it lives.
    class During {
    public:
        During(ClientWatch& watch, std::shared_ptr<CancelSignal> gone) : watch_(watch) {
            auto& state = *watch.state_;
            state.active = true;
            state.armed = false;
            ++state.round;
            state.gone = std::move(gone);
            state.gone->startOnFirstSubscriber(&start, &watch);
        }
        During(const During&) = delete;
        During& operator=(const During&) = delete;
        ~During() {
            auto& state = *watch_.state_;
            state.active = false;  // a completion already queued must not act
            state.gone->startOnFirstSubscriber(nullptr, nullptr);
            state.gone.reset();
            if (!state.armed) return;
            boost::system::error_code ignored;
            state.socket->cancel(ignored);
        }

    private:
        static void start(void* context) {
            auto& state = static_cast<ClientWatch*>(context)->state_;
            if (!state->active || state->armed) return;
            state->armed = true;
            arm(state, state->round);
        }

        ClientWatch& watch_;
    };

private:
    struct State {
        explicit State(tcp::socket& socket) : socket(&socket) {}
        tcp::socket* socket;
        std::uint64_t round = 0;
        bool active = false;
        bool armed = false;
        std::shared_ptr<CancelSignal> gone;
    };

    static void arm(const std::shared_ptr<State>& state, std::uint64_t round) {
        state->socket->async_wait(tcp::socket::wait_read, [state, round](const boost::system::error_code& ec) {
            if (!state->active || state->round != round || !state->socket) return;
            if (ec) {
                state->gone->cancel();
                return;
            }
            char byte;
            const ssize_t n = ::recv(state->socket->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                state->gone->cancel();
            } else if (n < 0) {
                arm(state, round);  // woken without data
            }
        });
    }

    std::shared_ptr<State> state_;
};

// One read of a request head; most fit many times.
constexpr std::size_t kReadSize = 4096;

// Buffers beyond this are given back after their request rather than kept for the next one.
constexpr std::size_t kKeptCapacity = 16 * 1024;

void releaseIfLarge(std::string& text) {
    if (text.capacity() > kKeptCapacity)
        std::string().swap(text);
    else
        text.clear();
}

// A fresh request and reply for the next exchange on the connection, keeping the storage.
// The parser and the loop set every other member of the request; a member added to Request
// or Response needs its reset here.
void startExchange(Request& request, Response& response) {
    releaseIfLarge(request.body);
    request.bodyTooLarge = false;
    // The signal is reused unless a handler listened to it, fired it or kept it.
    if (request.clientGone.use_count() != 1 || !request.clientGone->untouched())
        request.clientGone = std::make_shared<CancelSignal>();

    response.status = 200;
    response.headers.clear();
    releaseIfLarge(response.body);
    response.staticBody = {};
    response.hasStaticBody = false;
    response.onWriteError = nullptr;
}

// The answers the server gives itself ahead of any handler; null once one is given,
// otherwise the route whose handler answers.
const Route* routeToCall(const RouteTable::Match& match, const Request& request, Response& response,
                         const HostCheck& hosts) {
    // Ahead of every route, so the public login is covered as well.
    if (!hosts.allows(request)) {
        respondError(response, kMisdirectedText, 421);
        return nullptr;
    }
    if (isCrossSiteRequest(request)) {
        respondError(response, "Forbidden", 403);
        return nullptr;
    }
    if (!match.route) {
        if (!match.redirectTo.empty()) {
            redirect(request, response, match.redirectTo, 301);
        } else {
            respondError(response, "404 page not found", 404);
        }
        return nullptr;
    }
    if (request.bodyTooLarge && !match.route->options.answersOversizeBody) {
        respondError(response, "request body too large", 413);
        return nullptr;
    }
    return match.route;
}

}  // namespace

struct Connection {
    tcp::socket* socket = nullptr;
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
Task<void> lingerBeforeClose(tcp::socket& socket, Deadline& deadline) {
    constexpr auto kLinger = std::chrono::seconds(2);
    constexpr std::size_t kLingerBytes = 64 << 20;
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    deadline.after(kLinger);
    std::array<char, 16384> sink;
    std::size_t drained = 0;
    while (!ec && drained < kLingerBytes)
        drained += co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

// What became of reading a request.
enum class Reading { served, close };

// What a connection keeps from one request to the next, shared by the steps of its loop.
// The request, the reply and the buffers are reused, so a kept-alive request allocates little.
struct Exchange {
    Exchange(tcp::socket& socket, Connection& connection)
        : socket(socket), connection(connection), deadline(socket), watch(socket) {}

    tcp::socket& socket;
    Connection& connection;
    Deadline deadline;
    ClientWatch watch;
    beast::flat_buffer buffer;
    Request request;
    // Set up only for the heads the plain reader leaves to Beast; it fills `request`.
    std::optional<RequestParser> parser;
    RouteTable::Match match;
    Response response;
    std::string head;  // of the reply
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> unwritten;  // of the reply
    bool keepAlive = false;
};

struct HttpServer::Impl {
    RouteTable routes;
    ServerLimits limits;
    std::shared_ptr<const HostCheck> hosts = std::make_shared<HostCheck>();
    tcp::acceptor acceptor{ioContext()};
    std::list<Connection> connections;
    bool stopping = false;
    // Wakes the accept loop when a slot frees up, and shutdown() when the last connection ends.
    asio::steady_timer slotFreed{ioContext(), asio::steady_timer::time_point::max()};
    asio::steady_timer allClosed{ioContext(), asio::steady_timer::time_point::max()};

    Task<void> serveConnection(tcp::socket socket);
    // The steps of one request on a connection, in order.
    // Only the steps that must wait are coroutines: each awaited one costs a frame of its own.
    Task<Reading> readRequest(Exchange& exchange, bool first);
    bool takeTarget(Exchange& exchange);
    const Route* dispatch(Exchange& exchange);
    void handlerFailed(Exchange& exchange, const std::exception& error);
    std::optional<bool> writeReplyAtOnce(Exchange& exchange);
    Task<bool> writeRestOfReply(Exchange& exchange);
    bool replyWritten(Exchange& exchange, const boost::system::error_code& ec);

    bool closeOldestAwaitingHeader();
    bool readAtOnce(Exchange& exchange, boost::system::error_code& ec);
    std::optional<SimpleHead> parseHead(Exchange& exchange, boost::system::error_code& ec);
    Task<Reading> readBody(Exchange& exchange, std::size_t bodyLimit);
    bool writeAtOnce(Exchange& exchange, boost::system::error_code& ec);
    Task<void> writeSimple(Exchange& exchange, int status, std::string_view text);
};

HttpServer::HttpServer(RouteTable routes, ServerLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->routes = std::move(routes);
    impl_->limits = limits;
}

HttpServer::~HttpServer() = default;

void HttpServer::setHostCheck(std::shared_ptr<const HostCheck> hosts) { impl_->hosts = std::move(hosts); }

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
        if (!oldest && connection.awaitingHeader && connection.socket) oldest = &connection;
    }
    if (!oldest) return false;
    oldest->closing = true;
    boost::system::error_code ignored;
    oldest->socket->close(ignored);
    return true;
}

Task<void> HttpServer::shutdown() {
    auto& self = *impl_;
    self.stopping = true;
    boost::system::error_code ignored;
    self.acceptor.close(ignored);
    self.slotFreed.cancel();
    for (auto& connection : self.connections)
        if (connection.idle && connection.socket) connection.socket->close(ignored);
    while (!self.connections.empty()) {
        self.allClosed.expires_at(asio::steady_timer::time_point::max());
        co_await self.allClosed.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

// One coroutine serves every request of a connection in turn: read it, dispatch it to its
// handler, write the reply. The handler is awaited here and the write waits only for what the
// socket did not take at once, so a plain request adds no coroutine but its handler's.
Task<void> HttpServer::Impl::serveConnection(tcp::socket socket) {
    boost::system::error_code peerError;
    const auto peer = socket.remote_endpoint(peerError);
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);  // for the first attempt at each reply
    connections.push_back(Connection{&socket, peerError ? std::string() : peer.address().to_string()});
    auto self = std::prev(connections.end());
    Exchange exchange(socket, *self);
    try {
        for (bool first = true;; first = false) {
            if (co_await readRequest(exchange, first) == Reading::close) break;
            if (const Route* route = dispatch(exchange)) {
                try {
                    ClientWatch::During watching(exchange.watch, exchange.request.clientGone);
                    co_await route->handler(exchange.request, exchange.response);
                } catch (const std::exception& error) {
                    handlerFailed(exchange, error);
                }
            }
            auto keepGoing = writeReplyAtOnce(exchange);
            if (!keepGoing) keepGoing = co_await writeRestOfReply(exchange);
            if (!*keepGoing) break;
        }
    } catch (const std::exception& error) {
        logLine(std::string("http: connection error: ") + error.what());
    }
    if (self->bodyLeftUnread) co_await lingerBeforeClose(socket, exchange.deadline);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    connections.erase(self);
    slotFreed.cancel();
    if (connections.empty()) allClosed.cancel();
}

// Reads the next request: its head, its target and, within the limit of the route it goes
// to, its body. Answers a malformed request itself; `close` ends the connection.
Task<Reading> HttpServer::Impl::readRequest(Exchange& exchange, bool first) {
    Connection& connection = exchange.connection;
    Request& request = exchange.request;
    connection.idle = true;
    connection.awaitingHeader = true;
    if (stopping || connection.closing) co_return Reading::close;
    boost::system::error_code ec;
    if (exchange.buffer.size() == 0) {
        // The first bytes of the request: at once when they are there, else when they come.
        exchange.deadline.after(first ? limits.headerTimeout : limits.idleTimeout);
        if (!readAtOnce(exchange, ec)) {
            std::size_t n = co_await exchange.socket.async_read_some(exchange.buffer.prepare(kReadSize),
                                                                     asio::redirect_error(asio::use_awaitable, ec));
            if (!ec && n < kReadSize) markReadDrained(exchange.socket);
            exchange.buffer.commit(n);
        }
        if (ec) co_return Reading::close;
    }
    connection.idle = false;

    startExchange(request, exchange.response);
    auto simple = parseHead(exchange, ec);
    if (ec == http::error::need_more) {
        // The rest of a head that is still coming.
        ec = {};
        exchange.deadline.after(limits.headerTimeout);
        co_await http::async_read_header(exchange.socket, exchange.buffer, *exchange.parser,
                                         asio::redirect_error(asio::use_awaitable, ec));
        exchange.deadline.explain(ec);
    }
    connection.awaitingHeader = false;
    if (connection.closing) co_return Reading::close;
    if (ec) {
        if (ec == http::error::header_limit)
            co_await writeSimple(exchange, 431, "431 Request Header Fields Too Large");
        else if (ec != beast::error::timeout && ec != http::error::end_of_stream && ec != asio::error::eof &&
                 ec != asio::error::operation_aborted && ec != asio::error::connection_reset)
            co_await writeSimple(exchange, 400, "400 Bad Request");
        co_return Reading::close;
    }

    if (!takeTarget(exchange)) {
        co_await writeSimple(exchange, 400, "400 Bad Request");
        co_return Reading::close;
    }
    exchange.keepAlive = simple ? simple->keepAlive : exchange.parser->keep_alive();

    exchange.match = routes.match(request.path, request.rawQuery);
    std::size_t bodyLimit = exchange.match.route ? exchange.match.route->options.bodyLimit : kDefaultBodyLimit;
    if (!simple && !exchange.parser->is_done()) {
        if (co_await readBody(exchange, bodyLimit) == Reading::close) co_return Reading::close;
    }
    exchange.deadline.never();
    if (request.bodyTooLarge) {
        exchange.keepAlive = false;
        connection.bodyLeftUnread = true;
    }
    co_return Reading::served;
}

// The request's path and query from its target, and who sent it; false for a malformed target.
bool HttpServer::Impl::takeTarget(Exchange& exchange) {
    Request& request = exchange.request;
    std::string_view rawPath, rawQuery;
    if (!splitRequestTarget(request.target, rawPath, rawQuery)) return false;
    auto decoded = percentDecodePath(rawPath);
    if (!decoded) return false;
    request.path = std::move(*decoded);
    request.rawQuery.assign(rawQuery);
    request.clientAddress = exchange.connection.peerAddress;
    return true;
}

// The route whose handler answers the request, or none when the server answers it itself.
const Route* HttpServer::Impl::dispatch(Exchange& exchange) {
    return routeToCall(exchange.match, exchange.request, exchange.response, *hosts);
}

// A handler that threw: its reply is replaced by a plain 500 and the connection ends after it.
void HttpServer::Impl::handlerFailed(Exchange& exchange, const std::exception& error) {
    logLine("http: handler for " + exchange.request.path + " failed: " + error.what());
    exchange.response = Response{};
    respondError(exchange.response, "internal server error", 500);
    exchange.keepAlive = false;
}

// Writes the reply, or as much as the socket takes at once; the result is whether the
// connection goes on, none when the rest must wait for the socket.
std::optional<bool> HttpServer::Impl::writeReplyAtOnce(Exchange& exchange) {
    if (stopping) exchange.keepAlive = false;
    boost::system::error_code ec;
    if (!writeAtOnce(exchange, ec)) return std::nullopt;
    return replyWritten(exchange, ec);
}

Task<bool> HttpServer::Impl::writeRestOfReply(Exchange& exchange) {
    boost::system::error_code ec;
    exchange.deadline.after(limits.writeTimeout);
    co_await asio::async_write(exchange.socket, exchange.unwritten, asio::redirect_error(asio::use_awaitable, ec));
    exchange.deadline.explain(ec);
    exchange.deadline.never();
    co_return replyWritten(exchange, ec);
}

bool HttpServer::Impl::replyWritten(Exchange& exchange, const boost::system::error_code& ec) {
    if (ec && exchange.response.onWriteError) exchange.response.onWriteError(ec.message());
    return !ec && exchange.keepAlive;
}

// Reads what the socket holds without waiting; false when the read must wait for the reactor.
// A socket drained by a short read stays empty until its next readiness edge, so the read then
// waits instead of trying at once: a kept-alive request costs one recv, as in nginx. The
// reactor's read resumes the coroutine with no turn of the loop in between, so a short one is
// marked by the caller as well.
bool HttpServer::Impl::readAtOnce(Exchange& exchange, boost::system::error_code& ec) {
    tcp::socket& socket = exchange.socket;
    if (nextReadWaits(socket)) return false;
    std::size_t n = socket.read_some(exchange.buffer.prepare(kReadSize), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ec = {};
        markReadDrained(socket);
        return false;
    }
    if (ec) return true;
    if (n == 0) return false;
    if (n < kReadSize) markReadDrained(socket);
    exchange.buffer.commit(n);
    return true;
}

// The request head in the buffer. Most are plain, without a body, and already whole: those
// are read without setting up Beast's parser (the result), which reads all others and sets
// `ec` to need_more when the head is not all there yet.
std::optional<SimpleHead> HttpServer::Impl::parseHead(Exchange& exchange, boost::system::error_code& ec) {
    beast::flat_buffer& buffer = exchange.buffer;
    auto simple = readSimpleHead({static_cast<const char*>(buffer.data().data()), buffer.size()},
                                 limits.headerLimit, exchange.request);
    if (simple) {
        buffer.consume(simple->consumed);
        return simple;
    }
    auto& parser = exchange.parser.emplace(exchange.request);
    parser.header_limit(limits.headerLimit);
    // The route's own limit is applied once the route is known.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    buffer.consume(parser.put(buffer.data(), ec));
    return std::nullopt;
}

// The body: refused unread when it is known to be too large, otherwise read up to the limit.
Task<Reading> HttpServer::Impl::readBody(Exchange& exchange, std::size_t bodyLimit) {
    RequestParser& parser = *exchange.parser;
    Request& request = exchange.request;
    Deadline& deadline = exchange.deadline;
    beast::flat_buffer& buffer = exchange.buffer;
    boost::system::error_code ec;
    auto length = parser.content_length();
    if (length && *length > bodyLimit) {
        request.bodyTooLarge = true;
        co_return Reading::served;
    }
    if (equalsIgnoreCase(request.header("Expect"), "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        deadline.after(limits.writeTimeout);
        co_await asio::async_write(exchange.socket, asio::buffer(kContinue),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return Reading::close;
    }
    // Large bodies are read in big steps instead of the buffer's small default ones.
    if (length && *length > 16384)
        buffer.reserve(buffer.size() + static_cast<std::size_t>(std::min<std::uint64_t>(*length, 256 * 1024)));
    parser.body_limit(bodyLimit);
    deadline.after(limits.bodyTimeout);
    co_await http::async_read(exchange.socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    deadline.explain(ec);
    if (ec == http::error::body_limit) {
        request.body.clear();
        request.bodyTooLarge = true;
        co_return Reading::served;
    }
    if (ec) {
        if (ec != beast::error::timeout && ec != asio::error::eof && ec != http::error::partial_message &&
            ec != asio::error::connection_reset)
            co_await writeSimple(exchange, 400, "400 Bad Request");
        co_return Reading::close;
    }
    co_return Reading::served;
}

// Puts the reply's head in the exchange and writes as much as the socket takes at once (the
// common case: all of it, with no timer and no wait; the socket is non-blocking for this).
// False when the exchange's `unwritten` is left to write.
bool HttpServer::Impl::writeAtOnce(Exchange& exchange, boost::system::error_code& ec) {
    Response& response = exchange.response;
    std::string& head = exchange.head;
    std::string_view body = response.bodyView();
    bool withBody = statusAllowsBody(response.status);
    if (withBody && !body.empty() && !response.hasHeader("Content-Type"))
        response.setHeader("Content-Type", std::string(detectContentType(body)));

    head.clear();
    appendStatusLine(head, response.status);
    appendProtectiveHeaders(head, response.header("Content-Type"));
    for (const auto& field : response.headers) {
        head += field.name;
        head += ": "sv;
        head += field.value;
        head += "\r\n"sv;
    }
    head += "Date: "sv;
    head += httpDate();
    head += "\r\n"sv;
    if (withBody) {
        head += "Content-Length: "sv;
        appendNumber(head, body.size());
        head += "\r\n"sv;
    }
    if (!exchange.keepAlive) head += "Connection: close\r\n"sv;
    head += "\r\n"sv;

    bool sendBody = withBody && exchange.request.method != "HEAD";
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(sendBody ? body : std::string_view())};
    auto& rest = exchange.unwritten;
    rest = beast::buffers_suffix<std::array<asio::const_buffer, 2>>(buffers);
    rest.consume(exchange.socket.write_some(buffers, ec));
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    return ec || beast::buffer_bytes(rest) == 0;
}

// Protocol-level refusals, written before a handler ever runs; the connection closes after.
Task<void> HttpServer::Impl::writeSimple(Exchange& exchange, int status, std::string_view text) {
    std::string reply;
    appendStatusLine(reply, status);
    appendProtectiveHeaders(reply, "text/plain");
    reply += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: "sv;
    appendNumber(reply, text.size());
    reply += "\r\n\r\n"sv;
    reply += text;
    boost::system::error_code ec;
    exchange.deadline.after(limits.writeTimeout);
    co_await asio::async_write(exchange.socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace zv
