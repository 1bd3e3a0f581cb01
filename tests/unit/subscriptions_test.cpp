#include "proxy/subscriptions.h"

#include "support/base64.h"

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

}  // namespace
