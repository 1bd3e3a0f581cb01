/*
 * Checks HostCheck, which decides from the Host header and the request target whether a request is
 * meant for the panel. Address literals and localhost pass by themselves, and other names have to
 * come from allowNames or setRouterNames. panelHosts() builds the common set, allowsHost() is
 * tried with single values, and allows() with whole requests.
 */
#include "server/host_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

zv::HostCheck panelHosts() {
    zv::HostCheck hosts;
    // The second name has capitals and a final dot, yet my.keenetic.net matches it below, so names
    // are normalised on the way in. The last two are not usable host names and must add nothing.
    hosts.allowNames({"zvweb-dns-check.home.arpa", "My.Keenetic.NET.", "bad name", ""});
    hosts.setRouterNames({"Keenetic-Giga"});
    return hosts;
}

TEST(HostCheck, AllowsLiteralsAndKnownNamesOnly) {
    struct Case {
        // A std::string rather than a C string, because one case holds a zero byte that would
        // otherwise cut it down to a plain localhost.
        std::string host;
        bool allowed;
    };
    // A port, one final dot and letter case make no difference to a match. An IPv6 address needs
    // its brackets, since in fe80::1:2000 the port could not be told from the address.
    const Case cases[] = {
        {"192.168.1.1", true},
        {"192.168.1.1:2000", true},
        {"192.168.1.1.", true},
        {"127.0.0.1:", true},
        {"[::1]", true},
        {"[::1]:2000", true},
        {"[fe80::1]:80", true},
        {"localhost", true},
        {"LOCALHOST:2000", true},
        {"localhost.", true},
        {"my.keenetic.net", true},
        {"MY.KEENETIC.NET.:2000", true},
        {"keenetic-giga", true},
        {"zvweb-dns-check.home.arpa:2000", true},
        // Not a name the panel answers to.
        {"", false},
        {"attacker.example", false},
        {"attacker.example:2000", false},
        {"my.keenetic.net.attacker.example", false},
        {"localhost..", false},
        {"bad name", false},
        {"localhost\0"s, false},
        {"local host", false},
        // Malformed literals.
        {"::1", false},
        {"fe80::1:2000", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[::1]:20a0", false},
        {"[attacker.example]", false},
        {"192.168.1.256", false},
        {"1.2.3", false},
        {"192.168.1.1:80a", false},
        {"192.168.1.1 ", false},
    };
    const auto hosts = panelHosts();
    for (const auto& c : cases) EXPECT_EQ(hosts.allowsHost(c.host), c.allowed) << "host " << c.host;
}

TEST(HostCheck, RouterNamesAreReplacedAndSettingNamesKept) {
    auto hosts = panelHosts();
    // A second call replaces the router's names, so a renamed router stops answering to the old
    // one. Names given to allowNames are a separate list and stay.
    hosts.setRouterNames({"Office-Router"});
    EXPECT_FALSE(hosts.allowsHost("keenetic-giga"));
    EXPECT_TRUE(hosts.allowsHost("office-router"));
    EXPECT_TRUE(hosts.allowsHost("my.keenetic.net"));
    // A checker with no names set knows none, so the acceptance above comes from the settings.
    EXPECT_FALSE(zv::HostCheck().allowsHost("my.keenetic.net"));
}

// Two Host fields are refused even when equal, as it would be unclear which one counts. A target
// in absolute form carries a host of its own, which must pass too, and one with a user part or an
// empty host does not.
TEST(HostCheck, RequestNeedsOneAllowedHostAndAnAllowedTarget) {
    struct Case {
        std::string target;
        std::vector<std::string> hosts;
        bool allowed;
    };
    const Case cases[] = {
        {"/ping", {"192.168.1.1:2000"}, true},
        {"/ping", {}, false},
        {"/ping", {"192.168.1.1:2000", "192.168.1.1:2000"}, false},
        {"/ping", {"192.168.1.1:2000", "attacker.example"}, false},
        {"http://192.168.1.1:2000/ping", {"192.168.1.1:2000"}, true},
        {"http://attacker.example/ping", {"192.168.1.1:2000"}, false},
        {"http://attacker.example", {"192.168.1.1"}, false},
        {"http://evil@192.168.1.1/ping", {"192.168.1.1"}, false},
        {"http:///ping", {"192.168.1.1"}, false},
    };
    const auto hosts = panelHosts();
    for (const auto& c : cases) {
        zv::Request request;
        request.target = c.target;
        // Added one by one and not joined, so the request really carries repeated Host fields.
        for (const auto& host : c.hosts) request.headers.push_back({"Host", host});
        EXPECT_EQ(hosts.allows(request), c.allowed) << c.target << " with " << c.hosts.size() << " Host fields";
    }
}

}  // namespace
