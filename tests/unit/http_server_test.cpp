#include "server/http_server.h"

#include "common/asio.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;

// The server keeps a connection's request and reply from one request to the next: nothing
// of an earlier request (fields, body, query) may show in a later one on the same connection.
TEST(HttpServer, PipelinedRequestsOnOneConnectionSeeOnlyTheirOwnParts) {
    zv::RouteTable routes;
    routes.handle("/echo", [](zv::Request& request, zv::Response& response) -> zv::Task<void> {
        std::string names;
        for (const auto& field : request.headers) names += field.name + "=" + field.value + ",";
        response.write(request.method + " " + request.path + " ?" + request.rawQuery + " [" + names + "] " +
                       request.body);
        co_return;
    });
    zv::HttpServer server(std::move(routes));
    std::mt19937 random(std::random_device{}());
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 50 && !port; ++attempt) {
        auto candidate = static_cast<std::uint16_t>(20000 + random() % 40000);
        if (server.listen("127.0.0.1", candidate)) port = candidate;
    }
    ASSERT_NE(port, 0);

    std::string replies;
    std::atomic<bool> done = false;
    std::thread client([&] {
        asio::io_context context;
        asio::ip::tcp::socket socket(context);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        const std::string requests =
            "POST /echo HTTP/1.1\r\nHost: a\r\nX-One: 1\r\nX-Two: 2\r\nContent-Length: 3\r\n\r\nabc"
            "GET /echo?q=1 HTTP/1.1\r\nHost: b\r\n\r\n"
            "HEAD /echo HTTP/1.1\r\nHost: c\r\nConnection: close\r\n\r\n";
        asio::write(socket, asio::buffer(requests));
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(replies), ec);  // until the server closes
        done = true;
    });
    asio::co_spawn(zv::ioContext(), server.serve(), asio::detached);
    zv::ioContext().restart();
    while (!done) zv::ioContext().run_for(std::chrono::milliseconds(10));
    client.join();
    bool stopped = false;
    asio::co_spawn(zv::ioContext(), server.shutdown(), [&](std::exception_ptr) { stopped = true; });
    while (!stopped && zv::ioContext().run_one()) {
    }

    auto first = replies.find("POST /echo ? [Host=a,X-One=1,X-Two=2,Content-Length=3,] abc");
    auto second = replies.find("\r\n\r\nGET /echo ?q=1 [Host=b,] HTTP/1.1 200 OK\r\n");
    EXPECT_NE(first, std::string::npos) << replies;
    EXPECT_NE(second, std::string::npos) << replies;
    EXPECT_TRUE(replies.ends_with("Connection: close\r\n\r\n")) << "HEAD: head only, then closed\n" << replies;
}

}  // namespace
