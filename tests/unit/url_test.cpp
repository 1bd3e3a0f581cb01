#include "common/url.h"

#include <gtest/gtest.h>

#include <utility>

TEST(Url, ParsesUrls) {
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

TEST(Url, ResolvesRedirectLocations) {
    const std::string base = "http://h:8/a/b/c?q=1#top";
    const std::pair<const char*, const char*> good[] = {
        {"/x", "http://h:8/x"},
        {"x", "http://h:8/a/b/x"},
        {"./", "http://h:8/a/b/"},
        {"../x?y=2", "http://h:8/a/x?y=2"},
        {"../../../../x", "http://h:8/x"},
        {"/a/./b/../c/", "http://h:8/a/c/"},
        {"?z", "http://h:8/a/b/c?z"},
        {"", "http://h:8/a/b/c?q=1"},
        {"#frag", "http://h:8/a/b/c?q=1"},
        {"//other/p", "http://other/p"},
        {"HTTPS://Other:9/./p/../q", "https://Other:9/q"},
        {"new place/\xc3\xbc", "http://h:8/a/b/new%20place/%C3%BC"},
    };
    for (const auto& [reference, expected] : good) {
        const auto resolved = zv::resolveUrlReference(base, reference);
        ASSERT_TRUE(resolved) << reference << ": " << resolved.error().message;
        EXPECT_EQ(*resolved, expected) << reference;
    }
    for (const char* bad : {"ftp://h/x", "http://", "/a\r\nX-Injected: 1"}) {
        EXPECT_FALSE(zv::resolveUrlReference(base, bad)) << bad;
    }
}
