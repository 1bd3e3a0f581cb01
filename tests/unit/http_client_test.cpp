#include "common/asio.h"

#include "common/http_client.h"

#include "http_test_server.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zvtest::HttpTestServer;
using zvtest::rawReply;
using zvtest::Reply;

zv::HttpClientOptions options(std::size_t bodyLimit, std::chrono::milliseconds limit = 2000ms) {
    return {limit, bodyLimit, true};
}

TEST(HttpClient, SendsTheRequestAndReadsTheReply) {
    HttpTestServer server([](const zvtest::ReceivedRequest&) {
        return Reply{rawReply("201 Created", "X-One: a\r\nset-cookie: s=1\r\nSet-Cookie: t=2\r\n", "hello")};
    });
    zv::HttpRequest request{.method = "POST",
                            .url = server.url("/auth?x=1#fragment"),
                            .headers = {{"Content-Type", "application/json"}, {"Cookie", "sid=abc"}},
                            .body = R"({"a":1})"};
    const auto response = zvtest::runAgainst(server, [&] { return zv::httpRequest(request, options(1024)); });

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "hello");
    EXPECT_EQ(response->header("x-one"), "a");
    EXPECT_EQ(response->header("X-Missing"), "");
    EXPECT_EQ(response->headerValues("SET-COOKIE"), (std::vector<std::string>{"s=1", "t=2"}));

    ASSERT_EQ(server.requests().size(), 1u);
    const auto& received = server.requests()[0];
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/auth?x=1");
    EXPECT_EQ(received.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(received.header("Content-Type"), "application/json");
    EXPECT_EQ(received.header("Cookie"), "sid=abc");
    EXPECT_EQ(received.header("Content-Length"), "7");
    EXPECT_EQ(received.body, R"({"a":1})");
}

TEST(HttpClient, LocalhostNeedsNoNameLookup) {
    HttpTestServer server([](const zvtest::ReceivedRequest&) { return Reply{rawReply("200 OK", "", "ok")}; });
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/rci/";
    const auto response = zvtest::runAgainst(server, [&] { return zv::httpRequest({.url = url}, options(16)); });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "ok");
    EXPECT_EQ(server.requests().at(0).header("Host"), "localhost:" + std::to_string(server.port()));
}

TEST(HttpClient, BodyIsCutAtTheLimitWhateverItsFraming) {
    const std::string body(20000, 'x');
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4e20\r\n" + body + "\r\n0\r\n\r\n";
    const std::string untilClose = "HTTP/1.1 200 OK\r\n\r\n" + body;
    struct Case {
        const char* name;
        std::string reply;
        std::size_t limit;
        std::size_t expected;
    };
    const Case cases[] = {
        {"length, cut", rawReply("200 OK", "", body), 100, 100},
        {"length, whole", rawReply("200 OK", "", body), 20000, 20000},
        {"length, room to spare", rawReply("200 OK", "", body), 1 << 20, 20000},
        {"chunked, cut", chunked, 17000, 17000},
        {"chunked, whole", chunked, 1 << 20, 20000},
        {"until close, cut", untilClose, 5, 5},
        {"until close, whole", untilClose, 1 << 20, 20000},
        {"empty", rawReply("204 No Content"), 100, 0},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const zvtest::ReceivedRequest&) { return Reply{c.reply}; });
        const auto response =
            zvtest::runAgainst(server, [&] { return zv::httpRequest({.url = server.url("/")}, options(c.limit)); });
        ASSERT_TRUE(response) << c.name << ": " << response.error().message;
        EXPECT_EQ(response->body, body.substr(0, c.expected)) << c.name;
    }
}

TEST(HttpClient, HeaderOnlyReadDoesNotWaitForTheBody) {
    // The body never comes; only the header is asked for.
    HttpTestServer server([](const zvtest::ReceivedRequest&) {
        return Reply{"HTTP/1.1 401 Unauthorized\r\nX-NDM-Realm: r\r\nContent-Length: 1000\r\n\r\nabc", true};
    });
    auto headerOnly = options(1000);
    headerOnly.readBody = false;
    const auto started = Clock::now();
    const auto response =
        zvtest::runAgainst(server, [&] { return zv::httpRequest({.url = server.url("/auth")}, headerOnly); });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(response->header("X-NDM-Realm"), "r");
    EXPECT_LT(Clock::now() - started, 1s);
}

TEST(HttpClient, OneDeadlineCoversTheWholeExchange) {
    struct Case {
        const char* name;
        Reply reply;
        bool readBody;
    };
    const Case cases[] = {
        {"no answer", Reply{"", true}, true},
        {"header, then the body stalls", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}, true},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const zvtest::ReceivedRequest&) { return c.reply; });
        const auto started = Clock::now();
        const auto response = zvtest::runAgainst(
            server, [&] { return zv::httpRequest({.url = server.url("/")}, options(100, 300ms)); });
        const auto elapsed = Clock::now() - started;
        ASSERT_FALSE(response) << c.name;
        EXPECT_NE(response.error().message.find("timeout"), std::string::npos) << response.error().message;
        EXPECT_GE(elapsed, 250ms) << c.name;
        EXPECT_LT(elapsed, 1500ms) << c.name;
    }
}

TEST(HttpClient, BrokenBodyIsAnErrorButTheExchangeKeepsTheHeader) {
    const std::string truncated = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
    HttpTestServer first([&](const zvtest::ReceivedRequest&) { return Reply{truncated}; });
    const auto request = zvtest::runAgainst(first, [&] { return zv::httpRequest({.url = first.url()}, options(1000)); });
    ASSERT_FALSE(request);
    EXPECT_NE(request.error().message.find("read response body"), std::string::npos) << request.error().message;

    HttpTestServer second([&](const zvtest::ReceivedRequest&) { return Reply{truncated}; });
    const auto exchange =
        zvtest::runAgainst(second, [&] { return zv::httpExchange({.url = second.url()}, options(1000)); });
    ASSERT_TRUE(exchange) << exchange.error().message;
    EXPECT_EQ(exchange->response.status, 200);
    EXPECT_EQ(exchange->response.body, "partial");
    EXPECT_TRUE(exchange->bodyError);
}

TEST(HttpClient, RefusedConnectionIsATransportError) {
    const auto port = zvtest::closedPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const auto response = zvtest::runAlone([&] { return zv::httpRequest({.url = url}, options(10)); });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message.rfind("dial tcp 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
        << response.error().message;
    EXPECT_EQ(response.error().message.find("timeout"), std::string::npos);
}

TEST(HttpClient, UnsafeRequestsAreRefusedBeforeAnythingIsSent) {
    const zv::HttpRequest requests[] = {
        {.url = "https://127.0.0.1/"},
        {.url = "http://127.0.0.1/a\r\nX-Injected: 1"},
        {.url = "http://127.0.0.1/", .headers = {{"Cookie", "a=b\r\nX-Injected: 1"}}},
        {.method = "GET /x HTTP/1.1\r\n", .url = "http://127.0.0.1/"},
    };
    for (const auto& request : requests) {
        const auto response = zvtest::runAlone([&] { return zv::httpRequest(request, options(10, 100ms)); });
        ASSERT_FALSE(response) << request.url;
        EXPECT_EQ(response.error().message.find("timeout"), std::string::npos) << response.error().message;
    }
}

TEST(HttpClient, ParsesUrls) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* authority;
        const char* target;
    };
    const Case good[] = {
        {"http://192.168.1.1", "192.168.1.1", 80, "192.168.1.1", "/"},
        {"http://192.168.1.1:8080/auth", "192.168.1.1", 8080, "192.168.1.1:8080", "/auth"},
        {"HTTP://localhost:79/rci/show/running-config", "localhost", 79, "localhost:79", "/rci/show/running-config"},
        {"http://h?x=1#top", "h", 80, "h", "/?x=1"},
        {"http://[::1]:79/rci/?a=b", "::1", 79, "[::1]:79", "/rci/?a=b"},
        {"http://[fe80::1]/", "fe80::1", 80, "[fe80::1]", "/"},
        {"https://example.org/x", "example.org", 443, "example.org", "/x"},
    };
    for (const auto& c : good) {
        const auto url = zv::parseHttpUrl(c.url);
        ASSERT_TRUE(url) << c.url << ": " << url.error().message;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
        EXPECT_EQ(url->authority, c.authority) << c.url;
        EXPECT_EQ(url->target, c.target) << c.url;
    }
    const char* bad[] = {"192.168.1.1/auth", "ftp://h/", "http:///x", "http://:80/", "http://h:0/",
                         "http://h:65536/", "http://h:8a/", "http://h:-1/", "http://[::1/", "http://h/a b",
                         "http://user:pw@h/", "http://h/\x7f"};
    for (const char* text : bad) EXPECT_FALSE(zv::parseHttpUrl(text)) << text;
}

}  // namespace
