/*
 * Checks which requests are refused as coming from another site. The tables fix the order of the
 * decision: the method first, then a non-empty Sec-Fetch-Site, then a non-empty Origin compared
 * with the Host header.
 */
#include "server/cross_site.h"

#include <gtest/gtest.h>

#include <optional>

TEST(CrossSite, RefusesOnlyStateChangesFromAnotherOrigin) {
    struct Case {
        const char* method;
        // nullopt leaves the header out, while "" sends it empty. Both must lead to the same
        // decision.
        std::optional<std::string> fetchSite, origin;
        bool refused;
    };
    // Matches the Host header set in the loop. Paired with "cross-site" it must still be refused,
    // so a matching Origin cannot overrule the browser's verdict.
    const std::string own = "http://192.168.1.1:2000";
    const Case cases[] = {
        // Safe methods pass whatever they carry (the DNS check is a cross-origin GET).
        {"GET", "cross-site", "http://evil.example", false},
        {"HEAD", "cross-site", std::nullopt, false},
        {"OPTIONS", std::nullopt, "null", false},
        // The browser's own verdict wins over the Origin.
        {"POST", "same-origin", std::nullopt, false},
        {"POST", "none", std::nullopt, false},
        {"POST", "same-origin", "http://evil.example", false},
        {"POST", "cross-site", own, true},
        {"POST", "same-site", own, true},  // another port of the router itself
        {"POST", "Same-Origin", std::nullopt, true},
        {"DELETE", "cross-site", std::nullopt, true},
        // Without it, the Origin must name this server.
        {"POST", std::nullopt, own, false},
        {"POST", std::nullopt, "HTTP://192.168.1.1:2000", true},
        {"PUT", std::nullopt, "http://192.168.1.1", true},        // another port
        {"POST", std::nullopt, "http://192.168.1.1:20000", true},
        {"POST", std::nullopt, "https://192.168.1.1:2000", true},
        {"POST", std::nullopt, "http://192.168.1.1:2000/", true},
        {"POST", std::nullopt, "null", true},
        {"POST", std::nullopt, "http://evil.example", true},
        {"PATCH", "", "http://evil.example", true},  // an empty Sec-Fetch-Site counts as none
        // Neither header: command-line clients.
        {"POST", std::nullopt, std::nullopt, false},
        {"POST", std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        zv::Request request;
        request.method = c.method;
        request.headers.push_back({"Host", "192.168.1.1:2000"});
        if (c.fetchSite) request.headers.push_back({"Sec-Fetch-Site", *c.fetchSite});
        if (c.origin) request.headers.push_back({"Origin", *c.origin});
        EXPECT_EQ(zv::isCrossSiteRequest(request), c.refused)
            << c.method << " site=" << c.fetchSite.value_or("-") << " origin=" << c.origin.value_or("-");
    }
}

TEST(CrossSite, OriginComparesWithTheHostHeaderAsSent) {
    zv::Request request;
    request.method = "POST";
    request.headers = {{"Host", "Router.Home:2000"}, {"Origin", "http://router.home:2000"}};
    EXPECT_FALSE(zv::isCrossSiteRequest(request)) << "host names are case-insensitive";
    request.headers = {{"Origin", "http://"}};
    EXPECT_TRUE(zv::isCrossSiteRequest(request)) << "no Host to compare with";
}
