#include "proxy/subscriptions.h"

#include "http_test_server.h"
#include "support/base64.h"
#include "support/run_servers.h"
#include "tls_test_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Links = std::vector<std::string>;
using zv::testing::base64;

const std::string kList = "vless://id@h:1?type=ws#one\nvmess://eyJ9\ntrojan://p@h:2\n";

zv::Result<Links> fetchFrom(zvtest::HttpTestServer& server, std::string path = "/sub") {
    return zvtest::runAgainst(server, [&] { return zv::proxy::fetchSubscriptionLinks(server.url(path)); });
}

// A plain list of exactly `size` bytes: links padded with a long last line.
std::string listOfSize(std::size_t size) {
    std::string body;
    while (body.size() + 100 < size) body += "vless://id@h:443?type=tcp#" + std::string(73, 'x') + "\n";
    body += "ss://" + std::string(size - body.size() - 5, 'y');
    return body;
}

TEST(ProxySubscriptionFetch, ReadsTheLinksWithTheClientsUserAgent) {
    zvtest::HttpTestServer server([](const zvtest::ReceivedRequest&) {
        return zvtest::Reply{zvtest::rawReply("200 OK", "Content-Type: text/plain\r\n", base64(kList))};
    });
    const auto links = fetchFrom(server, "/sub?token=1");
    ASSERT_TRUE(links) << links.error().message;
    EXPECT_EQ(*links, (Links{"vless://id@h:1?type=ws#one", "vmess://eyJ9", "trojan://p@h:2"}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/sub?token=1");
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "Zelvora Core");
}

TEST(ProxySubscriptionFetch, Failures) {
    const struct {
        const char* name;
        std::string reply;
        std::string error;
    } cases[] = {
        {"not found", zvtest::rawReply("404 Not Found", "", "vless://id@h:1?"), "HTTP 404"},
        {"server error", zvtest::rawReply("503 Service Unavailable"), "HTTP 503"},
        {"announced beyond the limit", "HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\nvless://a", "response too large"},
    };
    for (const auto& c : cases) {
        zvtest::HttpTestServer server([&](const zvtest::ReceivedRequest&) { return zvtest::Reply{c.reply}; });
        const auto links = fetchFrom(server);
        ASSERT_FALSE(links) << c.name;
        EXPECT_EQ(links.error().message, c.error) << c.name;
    }
}

TEST(ProxySubscriptionFetch, TransportAndAddressFailures) {
    const auto refused = zvtest::runAlone([] {
        return zv::proxy::fetchSubscriptionLinks("http://127.0.0.1:" + std::to_string(zvtest::closedPort()) + "/");
    });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("failed to fetch: ")) << refused.error().message;

    for (const std::string address : {"", "not an address", "ftp://h/x", "http://h/a b"}) {
        const auto bad = zvtest::runAlone([&] { return zv::proxy::fetchSubscriptionLinks(address); });
        ASSERT_FALSE(bad) << address;
        EXPECT_TRUE(bad.error().message.starts_with("failed to create request: ")) << bad.error().message;
    }
}

TEST(ProxySubscriptionFetch, UntrustedCertificateIsATransportFailure) {
    zvtest::TlsTestServer server([](const zvtest::ReceivedRequest&) {
        return zvtest::Reply{zvtest::rawReply("200 OK", "", "vless://id@h:1?")};
    });
    const std::string url = server.url("127.0.0.1", "/sub");
    const auto links = zv::testing::runWithServers([&] { return zv::proxy::fetchSubscriptionLinks(url); }, server);
    ASSERT_FALSE(links);
    EXPECT_TRUE(links.error().message.starts_with("failed to fetch: tls: certificate of 127.0.0.1 not trusted"))
        << links.error().message;
    EXPECT_TRUE(server.requests().empty());
}

TEST(ProxySubscriptionFetch, TenMebibytesExactlyAndOneByteMore) {
    const std::string exact = listOfSize(zv::proxy::kSubscriptionBodyLimit);
    ASSERT_EQ(exact.size(), 10485760u);
    const struct {
        const char* name;
        std::string reply;
        bool accepted;
    } cases[] = {
        {"exactly the limit", zvtest::rawReply("200 OK", "", exact), true},
        {"exactly the limit, length unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + exact, true},
        {"one byte more, length unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + exact + "z", false},
        {"one byte more, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                       [&] {
                                           std::string chunks;
                                           char size[32];
                                           std::snprintf(size, sizeof size, "%zx\r\n", exact.size());
                                           return chunks + size + exact + "\r\n1\r\nz\r\n0\r\n\r\n";
                                       }(),
         false},
    };
    const auto expectedCount = static_cast<std::size_t>(std::count(exact.begin(), exact.end(), '\n') + 1);
    for (const auto& c : cases) {
        zvtest::HttpTestServer server([&](const zvtest::ReceivedRequest&) { return zvtest::Reply{c.reply}; });
        const auto links = fetchFrom(server);
        if (c.accepted) {
            ASSERT_TRUE(links) << c.name << ": " << links.error().message;
            EXPECT_EQ(links->size(), expectedCount) << c.name;
        } else {
            ASSERT_FALSE(links) << c.name;
            EXPECT_EQ(links.error().message, "response too large") << c.name;
        }
    }
}

TEST(ProxySubscriptionFetch, BodyCutShortIsUsedAsFarAsItCame) {
    zvtest::HttpTestServer server([](const zvtest::ReceivedRequest&) {
        return zvtest::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nvless://a@h:1?\ntrojan://b@h:2\n"};
    });
    const auto links = fetchFrom(server);
    ASSERT_TRUE(links) << links.error().message;
    EXPECT_EQ(*links, (Links{"vless://a@h:1?", "trojan://b@h:2"}));
}

}  // namespace
