#include "server/http_server.h"

#include "common/asio.h"
#include "server/host_check.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;

zv::Task<void> echo(zv::Request& request, zv::Response& response) {
    std::string names;
    for (const auto& field : request.headers) names += field.name + "=" + field.value + ",";
    response.write(request.method + " " + request.path + " ?" + request.rawQuery + " [" + names + "] " + request.body);
    co_return;
}

// Serves /echo on a free loopback port while `client` runs on a thread of its own; returns
// what the client returns, or nothing when it has not finished within 10 seconds.
std::optional<std::string> withEchoServer(const std::function<std::string(std::uint16_t port)>& client) {
    zv::RouteTable routes;
    routes.handle("/echo", echo);
    zv::HttpServer server(std::move(routes));
    auto hosts = std::make_shared<zv::HostCheck>();
    hosts->allowNames({"a", "b", "c", "d"});
    server.setHostCheck(hosts);
    std::mt19937 random(std::random_device{}());
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 50 && !port; ++attempt) {
        auto candidate = static_cast<std::uint16_t>(20000 + random() % 40000);
        if (server.listen("127.0.0.1", candidate)) port = candidate;
    }
    if (!port) return std::nullopt;

    std::string result;
    std::atomic<bool> done = false;
    std::thread thread([&] {
        result = client(port);
        done = true;
    });
    asio::co_spawn(zv::ioContext(), server.serve(), asio::detached);
    zv::ioContext().restart();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < giveUp) zv::ioContext().run_for(std::chrono::milliseconds(10));
    const bool finished = done;
    bool stopped = false;
    asio::co_spawn(zv::ioContext(), server.shutdown(), [&](std::exception_ptr) { stopped = true; });
    while (!stopped && zv::ioContext().run_one()) {
    }
    thread.join();  // the shutdown closed the connection, so the client is back
    if (!finished) return std::nullopt;
    return result;
}

// The server keeps a connection's request and reply from one request to the next: nothing
// of an earlier request (fields, body, query) may show in a later one on the same connection.
TEST(HttpServer, PipelinedRequestsOnOneConnectionSeeOnlyTheirOwnParts) {
    const auto replies = withEchoServer([](std::uint16_t port) {
        asio::io_context context;
        asio::ip::tcp::socket socket(context);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        const std::string requests =
            "POST /echo HTTP/1.1\r\nHost: a\r\nX-One: 1\r\nX-Two: 2\r\nContent-Length: 3\r\n\r\nabc"
            "GET /echo?q=1 HTTP/1.1\r\nHost: b\r\n\r\n"
            "HEAD /echo HTTP/1.1\r\nHost: c\r\nConnection: close\r\n\r\n";
        asio::write(socket, asio::buffer(requests));
        std::string replies;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(replies), ec);  // until the server closes
        return replies;
    });
    ASSERT_TRUE(replies);
    auto first = replies->find("POST /echo ? [Host=a,X-One=1,X-Two=2,Content-Length=3,] abc");
    auto second = replies->find("\r\n\r\nGET /echo ?q=1 [Host=b,] HTTP/1.1 200 OK\r\n");
    EXPECT_NE(first, std::string::npos) << *replies;
    EXPECT_NE(second, std::string::npos) << *replies;
    EXPECT_TRUE(replies->ends_with("Connection: close\r\n\r\n")) << "HEAD: head only, then closed\n" << *replies;
}

// A request for a host the server does not answer to is refused before its route, with the
// reason; the connection goes on serving the next request.
TEST(HttpServer, UnknownHostIsRefusedBeforeTheRoute) {
    const auto replies = withEchoServer([](std::uint16_t port) {
        asio::io_context context;
        asio::ip::tcp::socket socket(context);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        const std::string requests =
            "POST /echo HTTP/1.1\r\nHost: evil.example:2000\r\nContent-Length: 3\r\n\r\nabc"
            "GET /echo?q=3 HTTP/1.1\r\nHost: A.\r\n\r\n"
            "GET /echo?q=2 HTTP/1.0\r\n\r\n";
        asio::write(socket, asio::buffer(requests));
        std::string replies;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(replies), ec);
        return replies;
    });
    ASSERT_TRUE(replies);
    const std::string refusal = "HTTP/1.1 421 Misdirected Request\r\nX-Content-Type-Options: nosniff\r\n";
    EXPECT_TRUE(replies->starts_with(refusal)) << *replies;
    EXPECT_TRUE(replies->ends_with(std::string(zv::kMisdirectedText) + "\n")) << *replies;
    EXPECT_EQ(replies->find("POST /echo"), std::string::npos) << "the handler ran\n" << *replies;
    EXPECT_EQ(replies->find("?q=2"), std::string::npos) << "HTTP/1.0 without Host was served\n" << *replies;
    EXPECT_NE(replies->find("GET /echo ?q=3 [Host=A.,]"), std::string::npos) << *replies;
}

// Once a kept-alive connection has been read empty, the server waits for the socket's next
// readiness instead of trying reads at once; whatever comes after that must still be read:
// a request in pieces, two requests in one piece, the end of the stream.
TEST(HttpServer, KeptAliveConnectionReadsWhatComesAfterARequest) {
    const auto replies = withEchoServer([](std::uint16_t port) {
        asio::io_context context;
        asio::ip::tcp::socket socket(context);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        socket.set_option(asio::ip::tcp::no_delay(true));
        std::string replies;
        boost::system::error_code ec;
        int answered = 0;
        const auto exchange = [&](const std::vector<std::string>& pieces, int replyCount) {
            for (const auto& piece : pieces) {
                asio::write(socket, asio::buffer(piece), ec);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // arrives on its own
            }
            // Each reply ends with its body, which names the request.
            const auto count = [&] {
                int n = 0;
                for (auto at = replies.find("] "); at != std::string::npos; at = replies.find("] ", at + 1)) ++n;
                return n;
            };
            answered += replyCount;
            while (!ec && count() < answered) {
                char chunk[512];
                replies.append(chunk, socket.read_some(asio::buffer(chunk), ec));
            }
        };
        exchange({"GET /echo?q=1 HTTP/1.1\r\nHost: a\r\n\r\n"}, 1);
        exchange({"GET /echo?q=2 HT", "TP/1.1\r\nHo", "st: b\r\n\r\n"}, 1);
        exchange({"GET /echo?q=3 HTTP/1.1\r\nHost: c\r\n\r\nGET /echo?q=4 HTTP/1.1\r\nHost: d\r\n\r\n"}, 2);
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        char rest[64];
        ec = {};
        while (!ec) replies.append(rest, socket.read_some(asio::buffer(rest), ec));
        return ec == asio::error::eof ? replies : replies + "\n(no end of stream: " + ec.message() + ")";
    });
    ASSERT_TRUE(replies) << "a request was left unread";
    for (const auto* expected : {"?q=1 [Host=a,]", "?q=2 [Host=b,]", "?q=3 [Host=c,]", "?q=4 [Host=d,]"})
        EXPECT_NE(replies->find(expected), std::string::npos) << expected << "\n" << *replies;
    EXPECT_EQ(replies->find("(no end of stream"), std::string::npos) << *replies;
}

}  // namespace
