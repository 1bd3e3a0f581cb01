#pragma once
// A scripted HTTP server on 127.0.0.1 for client tests. It records every request byte
// for byte and answers with raw bytes, so unusual and broken replies can be served too.
#include "common/asio.h"

#include "common/async.h"
#include "support/run_task.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zvtest {

using boost::asio::ip::tcp;

struct ReceivedRequest {
    std::string raw;  // everything the client sent
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> headers;

    // First value, names compared case-insensitively; nullopt when absent.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                return value;
            }
        }
        return std::nullopt;
    }
};

struct Reply {
    std::string bytes;  // sent as they are
    bool hold = false;  // keep the connection open afterwards (until stop)
};

// The head of a request: method, target and header fields.
inline void parseHead(ReceivedRequest& request, std::string_view head) {
    auto lineEnd = head.find("\r\n");
    const std::string_view first = head.substr(0, lineEnd);
    const auto space1 = first.find(' ');
    const auto space2 = first.find(' ', space1 + 1);
    request.method = std::string(first.substr(0, space1));
    request.target = std::string(first.substr(space1 + 1, space2 - space1 - 1));
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
}

// One request with its Content-Length body from a plain or TLS stream; nullopt when the
// client leaves first.
template <class Stream>
zv::Task<std::optional<ReceivedRequest>> readRequest(Stream& stream) {
    boost::system::error_code ec;
    ReceivedRequest request;
    std::string& raw = request.raw;
    char chunk[4096];
    std::size_t headerEnd;
    while ((headerEnd = raw.find("\r\n\r\n")) == std::string::npos) {
        const auto n = co_await stream.async_read_some(boost::asio::buffer(chunk),
                                                       boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return std::nullopt;
        raw.append(chunk, n);
    }
    parseHead(request, std::string_view(raw).substr(0, headerEnd));
    std::size_t length = 0;
    if (auto value = request.header("Content-Length")) length = std::strtoul(value->c_str(), nullptr, 10);
    while (raw.size() < headerEnd + 4 + length) {
        const auto n = co_await stream.async_read_some(boost::asio::buffer(chunk),
                                                       boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return std::nullopt;
        raw.append(chunk, n);
    }
    request.body = raw.substr(headerEnd + 4, length);
    co_return request;
}

// Accepts on 127.0.0.1 and runs `session` for every connection; stop() closes them all.
class LoopbackServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    explicit LoopbackServer(Handler handler)
        : acceptor_(zv::ioContext(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          port_(acceptor_.local_endpoint().port()),
          handler_(std::move(handler)) {}
    virtual ~LoopbackServer() = default;

    unsigned short port() const { return port_; }
    const std::vector<ReceivedRequest>& requests() const { return requests_; }

    void start() { boost::asio::co_spawn(zv::ioContext(), acceptLoop(), boost::asio::detached); }

    void stop() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        for (auto& socket : open_) socket->close(ignored);
        open_.clear();
    }

protected:
    virtual zv::Task<void> session(std::shared_ptr<tcp::socket> socket) = 0;

    // Records the request, sends the handler's reply and closes unless it says hold.
    template <class Stream>
    zv::Task<void> answer(Stream& stream, tcp::socket& socket) {
        auto request = co_await readRequest(stream);
        if (!request) co_return;
        requests_.push_back(*request);
        const Reply reply = handler_(*request);
        boost::system::error_code ec;
        if (!reply.bytes.empty()) {
            co_await boost::asio::async_write(stream, boost::asio::buffer(reply.bytes),
                                              boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        }
        if (!reply.hold) {
            socket.shutdown(tcp::socket::shutdown_send, ec);
            socket.close(ec);
        }
    }

private:
    zv::Task<void> acceptLoop() {
        for (;;) {
            boost::system::error_code ec;
            auto socket = std::make_shared<tcp::socket>(
                co_await acceptor_.async_accept(boost::asio::redirect_error(boost::asio::use_awaitable, ec)));
            if (ec) co_return;
            open_.push_back(socket);
            boost::asio::co_spawn(zv::ioContext(), session(socket), boost::asio::detached);
        }
    }

    tcp::acceptor acceptor_;
    unsigned short port_;
    Handler handler_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::shared_ptr<tcp::socket>> open_;
};

class HttpTestServer : public LoopbackServer {
public:
    using LoopbackServer::LoopbackServer;

    std::string url(std::string_view path = "") const {
        return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
    }

private:
    zv::Task<void> session(std::shared_ptr<tcp::socket> socket) override { co_await answer(*socket, *socket); }
};

// Runs `client` (a callable returning zv::Task<T>) against a started server on the
// process loop and stops the server when the client is done.
template <class MakeTask>
auto runAgainst(LoopbackServer& server, MakeTask client) {
    using T = typename decltype(client())::value_type;
    std::optional<T> result;
    server.start();
    boost::asio::co_spawn(
        zv::ioContext(),
        [&]() -> zv::Task<void> {
            result.emplace(co_await client());
            server.stop();
        },
        boost::asio::detached);
    zv::ioContext().restart();
    zv::ioContext().run();
    return std::move(*result);
}

// Runs a client with no server on the process loop.
using zv::testing::runAlone;

// A loopback port that nothing listens on (bound once, then released).
inline unsigned short closedPort() {
    tcp::acceptor probe(zv::ioContext(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

// "HTTP/1.1 <status>\r\n<headers>Content-Length: <n>\r\n\r\n<body>"
inline std::string rawReply(std::string status, std::string headers = "", std::string body = "") {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

}  // namespace zvtest
