#include "proxy/subscriptions.h"

#include "http_test_server.h"
#include "tls_test_server.h"
#include "support/base64.h"
#include "support/run_servers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Links = std::vector<std::string>;
using zv::proxy::extractLinks;
using zv::proxy::normalizeSubscriptionBody;
using zv::testing::base64;

const std::string kList = "vless://id@h:1?type=ws#one\nvmess://eyJ9\ntrojan://p@h:2\n";

// What the fetch path does with a body.
Links linksOf(std::string_view body) { return extractLinks(normalizeSubscriptionBody(body)); }

TEST(ProxySubscriptions, NormalizeDecodesOnlyBase64ThatHoldsLinks) {
    std::string splitPadded = base64(kList);
    splitPadded.insert(20, "\r\n");
    splitPadded.insert(8, "\r\n");
    std::string oneBreak = base64(kList);
    oneBreak.insert(8, "\n");
    const struct {
        const char* name;
        std::string body;
        std::string normalized;
    } cases[] = {
        {"standard alphabet", "\n " + base64(kList) + " \r\n", kList},
        {"URL-safe without fill", zv::testing::base64UrlUnpadded(kList), kList},
        {"link markers in any letter case", base64("SOCKS5://h:1"), "SOCKS5://h:1"},
        {"four line-break characters count as fill", splitPadded, kList},
        {"one line break spoils the fill", oneBreak, oneBreak},
        {"decodes to text without links", base64("just some words"), base64("just some words")},
        {"plain list is trimmed only", "  " + kList + "\n\n", kList.substr(0, kList.size() - 1)},
        {"socks:// alone is no marker", base64("socks://h:1"), base64("socks://h:1")},
        {"white space only", " \r\n\t", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeSubscriptionBody(c.body), c.normalized) << c.name;
}

TEST(ProxySubscriptions, LinesOfPlainAndBase64Bodies) {
    std::string oneBreak = base64(kList);
    oneBreak.insert(8, "\n");
    const struct {
        const char* name;
        std::string body;
        Links links;
    } cases[] = {
        {"base64 list", base64(kList), {"vless://id@h:1?type=ws#one", "vmess://eyJ9", "trojan://p@h:2"}},
        {"base64 that reads as plain lines", oneBreak, {}},
        {"base64 of words", base64("hello world"), {}},
        {"Windows line ends, leading spaces, capitals, unknown schemes",
         "vless://a\r\n   ss://b  \r\n\r\nfoo bar\nHTTPS://proxy:443\nsocks://c\nSocks4://d\nhysteria2://e\nftp://f\nss:/g",
         {"vless://a", "ss://b", "HTTPS://proxy:443", "socks://c", "Socks4://d"}},
        {"duplicates kept in order", "ss://a\nss://a\nvless://b", {"ss://a", "ss://a", "vless://b"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(linksOf(c.body), c.links) << c.name;
}

TEST(ProxySubscriptions, IsHTML) {
    const struct {
        const char* text;
        bool html;
    } cases[] = {
        {"<html><body>x</body></html>", true},
        {"  \n<!DOCTYPE html", true},
        {"<HTML", true},
        {"vless://a\n<b>bold</b>\nvless://b", true},
        {"vless://a?x=<i>", true},
        {"<a", false},
        {"a < b > c", false},
        {"<B>upper</B>", false},
        {"x > y <z", false},
        {"<1>", false},
        {"<ab", false},
        {"<a>", true},
        {"<!doctyp", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::proxy::isHTML(c.text), c.html) << c.text;
}

TEST(ProxySubscriptions, LinksInPages) {
    const struct {
        const char* name;
        const char* page;
        Links links;
    } cases[] = {
        {"anchors with share links and web pages; text links then ignored",
         R"x(<html><a href="vless://id@h:1?x=1#n">a</a> <a href='https://example.com/page'>w</a>)x"
         R"x(<a href="/relative">r</a><a href="javascript:void(0)">j</a> vmess://in-text</html>)x",
         {"vless://id@h:1?x=1#n", "https://example.com/page"}},
        {"quotes need not match; empty values skipped; case of href matters",
         R"(<a href="trojan://p@h:1'>x</a><a href="">e</a><a HREF="ss://upper">u</a><a href="SS://Y">y</a>)",
         {"trojan://p@h:1", "SS://Y"}},
        {"an unclosed value is no match", R"(<p>x</p><a href="vless://open)", {"vless://open"}},
        {"fallback groups by scheme, document order inside each",
         "<p>trojan://t1 vless://v1</p><p>ss://s1<br>vmess://m1\tvless://v2\"ss://s2'</p>",
         {"vless://v1", "vless://v2", "vmess://m1", "trojan://t1", "ss://s1", "ss://s2"}},
        {"fallback is case-sensitive and needs a character after the scheme",
         "<b>VLESS://upper vless://</b> vless://<i>x</i> Vmess://m",
         {}},
        {"a plain list with a bold tag is read as a page", "socks5://h:1\n<b>note</b>\nss://a@h:2", {"ss://a@h:2"}},
        {"a page without any link", "<html><body>nothing</body></html>", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(linksOf(c.page), c.links) << c.name;
}

// Every scan is linear: a body of many scheme tails, unclosed values or markers must not
// be read once per occurrence.
TEST(ProxySubscriptions, LargeAdversarialBodiesStayFast) {
    const auto repeat = [](std::string_view piece, std::size_t times) {
        std::string text;
        text.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    const struct {
        const char* name;
        std::string body;
        std::size_t links;
    } cases[] = {
        {"scheme tails in one long run", "<b>" + repeat("vless://vmess://", 1 << 17), 2},
        {"href values without an end", "<b>href=\"" + repeat("href=", 1 << 18), 0},
        {"separators without markers in base64", base64(repeat("x://", 1 << 18)), 0},
        {"many short lines", repeat("ss://x\n", 1 << 18), 1 << 18},
        {"tags everywhere", repeat("<a<a", 1 << 18) + ">", 0},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(linksOf(c.body).size(), c.links) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    }
}

TEST(ProxySubscriptions, SchemesAndMarkers) {
    const struct {
        const char* text;
        bool valid;
    } schemes[] = {
        {"VLESS://x", true}, {"vmess://", true}, {"Trojan://x", true}, {"ss://x", true},
        {"socks4://x", true}, {"SOCKS5://x", true}, {"socks://x", true}, {"http://x", true},
        {"HTTPS://x", true}, {" vless://x", false}, {"ss:/x", false}, {"hysteria2://x", false},
        {"", false}, {"vles", false},
    };
    for (const auto& s : schemes) EXPECT_EQ(zv::proxy::hasValidScheme(s.text), s.valid) << s.text;

    const struct {
        const char* text;
        bool links;
    } markers[] = {
        {"words then TROJAN://x", true}, {"a vless://", true}, {"xss://", true}, {"Http://", true},
        {"socks4://x", true}, {"socks5://x", true}, {"socks://x", false}, {"ftp://x", false},
        {"://", false}, {"plain words", false},
    };
    for (const auto& m : markers) EXPECT_EQ(zv::proxy::looksLikeLinks(m.text), m.links) << m.text;
}

// --- fetching -----------------------------------------------------------------------------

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
