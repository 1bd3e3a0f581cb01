/*
 * Pins down how a JSON listing keyed by interface id is read and which commands set up a new proxy
 * interface. The listings are literals built in the tests, so no router, server or event loop
 * takes part. The cases cover picking a free number, recognising the panel's own entries, looking
 * up their details and building the creation batch. The description ties these together: the
 * `xRay-` and `xRay-Balancer-` prefixes that panelDescription writes are the ones the lookups
 * search for, so both sides must change together.
 */
#include "proxy/interface_listing.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using nlohmann::json;
using namespace zv::proxy;

// The state sits three levels down, in `summary.layer.conf`. The text "running" counts as enabled,
// while "disabled" and a value of another type do not.
json panelInterface(const std::string& description, const std::string& state = "running") {
    return {{"description", description}, {"summary", {{"layer", {{"conf", state}}}}}};
}

// Usable numbers run from 0 to 999, and an id blocks its number whatever its value holds, even a
// plain 1. Digits are read as a number: "Proxy000" takes 0 and "Proxy+1" takes 1, which leaves
// Proxy2 as the smallest free id.
TEST(ProxyInterfacesFirstFree, TakesTheSmallestUnusedNumber) {
    struct Case {
        const char* what;
        json listing;
        const char* expected;
    };
    const Case cases[] = {
        {"no proxy interfaces at all", json{{"Bridge0", json::object()}, {"prompt", "(config)"}}, "Proxy0"},
        {"numbers of foreign proxies count too",
         json{{"Proxy0", panelInterface("xRay-a")}, {"Proxy1", {{"description", "mine"}}}, {"Proxy2", panelInterface("xRay-b")}},
         "Proxy3"},
        {"a gap is reused", json{{"Proxy0", json::object()}, {"Proxy2", json::object()}}, "Proxy1"},
        {"letters after Proxy block nothing", json{{"ProxyA", json::object()}, {"Proxy", json::object()}}, "Proxy0"},
        {"leading zeros and a sign read as the number", json{{"Proxy000", 1}, {"Proxy+1", json::object()}}, "Proxy2"},
        {"numbers outside the range block nothing", json{{"Proxy-1", json::object()}, {"Proxy1000", json::object()}}, "Proxy0"},
        {"a listing that is no object", json::array(), "Proxy0"},
    };
    for (const auto& c : cases) {
        auto id = firstFreeProxyInterface(c.listing);
        ASSERT_TRUE(id) << c.what;
        EXPECT_EQ(*id, c.expected) << c.what;
        // substr(5) drops "Proxy", so Proxy3 must map to port 1303. The literal 1300 makes a
        // changed port base fail here.
        EXPECT_EQ(kProxyPortBase + proxyInterfaceNumber(*id), 1300 + std::stoi(id->substr(5))) << c.what;
    }
}

// With Proxy0 to Proxy999 all present the search must report an error instead of going on to
// Proxy1000.
TEST(ProxyInterfacesFirstFree, AllThousandTaken) {
    json listing = json::object();
    for (int i = 0; i < kProxyInterfaceSlots; ++i) listing["Proxy" + std::to_string(i)] = json::object();
    auto id = firstFreeProxyInterface(listing);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, "no free proxy interfaces");
    // Freeing only the highest slot shows that the search reaches 999; a bound one too low would
    // still report that nothing is free.
    listing.erase("Proxy999");
    EXPECT_EQ(firstFreeProxyInterface(listing).value(), "Proxy999");
}

// An id without a number also gives 0, the same result as Proxy0, so a 0 alone does not prove that
// the id was well formed.
TEST(ProxyInterfacesFirstFree, NumberOfAnId) {
    EXPECT_EQ(proxyInterfaceNumber("Proxy3"), 3);
    EXPECT_EQ(proxyInterfaceNumber("Proxy999"), 999);
    EXPECT_EQ(proxyInterfaceNumber("ProxyX"), 0);
}

// An entry needs both a Proxy id and a text description with the panel's prefix. Proxy2 fails on
// the description, Wireguard0 on the id, and Proxy3 and Proxy4 must be passed over despite their
// wrong types.
TEST(ProxyInterfacesListing, KeepsOnlyThePanelsInterfaces) {
    const json listing = {
        {"Proxy0", panelInterface("xRay-alpha")},
        {"Proxy1", panelInterface("xRay-Balancer-beta", "disabled")},
        {"Proxy2", panelInterface("someone else's")},
        {"Proxy3", "not an object"},
        {"Proxy4", {{"description", 7}}},
        {"Proxy5", {{"description", "xRay-gamma"}, {"summary", {{"layer", {{"conf", true}}}}}}},
        {"Wireguard0", panelInterface("xRay-delta")},
        {"prompt", "(config)"},
    };
    auto found = panelProxyInterfaces(listing);
    // Sorting by name frees the checks below from the order of the result: alpha, beta and gamma
    // land at 0, 1 and 2.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ((std::tuple{found[0].name, found[0].description, found[0].enabled}),
              (std::tuple{std::string("alpha"), std::string("xRay-alpha"), true}));
    // A balancer is listed under its bare configuration name.
    EXPECT_EQ((std::tuple{found[1].name, found[1].description, found[1].enabled}),
              (std::tuple{std::string("beta"), std::string("xRay-Balancer-beta"), false}));
    // Proxy5 is kept for its description, but its `conf` is the boolean true and not the text
    // "running", so it is not enabled.
    EXPECT_EQ((std::tuple{found[2].name, found[2].enabled}), (std::tuple{std::string("gamma"), false}));
}

// The whole description is compared, so "xRay-b" does not find "xRay-Balancer-b". A miss is an
// empty string here, not an error as in proxyInterfaceDetails.
TEST(ProxyInterfacesListing, DescriptionLookupStaysWithThePanelsInterfaces) {
    const json listing = {
        {"Proxy1", panelInterface("xRay-a")},
        {"Proxy2", panelInterface("xRay-Balancer-b")},
        {"Wireguard0", panelInterface("xRay-c")},
    };
    EXPECT_EQ(panelInterfaceByDescription(listing, "xRay-a"), "Proxy1");
    EXPECT_EQ(panelInterfaceByDescription(listing, "xRay-Balancer-b"), "Proxy2");
    EXPECT_EQ(panelInterfaceByDescription(listing, "xRay-b"), "");
    // A router interface of another kind is never taken for a panel's one.
    EXPECT_EQ(panelInterfaceByDescription(listing, "xRay-c"), "");
}

// The result maps text to text, and a missing or unusable value leaves its key out instead of
// storing an empty string. Only a numeric port is converted: 1302.0 becomes "1302", while the text
// "1302" is dropped.
TEST(ProxyInterfacesDetails, MapFromTheInterfaceObject) {
    struct Case {
        const char* what;
        json object;
        InterfaceDetails expected;
    };
    const json proxy = {{"upstream", {{"host", "192.168.1.1"}, {"port", 1302}}},
                        {"authentication", {{"identity", "alpha"}, {"password", "Xy12ab"}}}};
    const Case cases[] = {
        {"everything present",
         {{"address", "10.77.2.1"}, {"proxy", proxy}},
         {{"interface", "Proxy2"}, {"ip", "10.77.2.1"}, {"host", "192.168.1.1"}, {"port", "1302"},
          {"username", "alpha"}, {"password", "Xy12ab"}}},
        {"a fractional port loses its decimals",
         {{"proxy", {{"upstream", {{"port", 1302.0}}}}}},
         {{"interface", "Proxy2"}, {"port", "1302"}}},
        {"values of another type are left out",
         {{"address", 10}, {"proxy", {{"upstream", {{"host", nullptr}, {"port", "1302"}}}, {"authentication", "x"}}}},
         {{"interface", "Proxy2"}}},
        {"nothing but the id", json::object(), {{"interface", "Proxy2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(interfaceDetails("Proxy2", c.object), c.expected) << c.what;
}

// A name matches under either prefix, but an entry without an address is skipped and the search
// goes on. For "alpha" that passes over Proxy0 and ends at the balancer in Proxy2; "alphabet" must
// not match as a longer name.
TEST(ProxyInterfacesDetails, FirstMatchingInterfaceWithAnAddress) {
    auto with = [](const char* description, const char* address) {
        json object = panelInterface(description);
        // A null pointer leaves the key out altogether, which is a different case from the empty
        // text given to Proxy3.
        if (address) object["address"] = address;
        return object;
    };
    const json listing = {
        {"Proxy0", with("xRay-alpha", nullptr)},          // no address yet
        {"Proxy1", with("xRay-alphabet", "10.0.0.9")},    // another name
        {"Proxy2", with("xRay-Balancer-alpha", "10.0.0.2")},
        {"Wireguard0", with("xRay-beta", "10.0.0.3")},
        {"Proxy3", with("xRay-gamma", "")},
    };
    auto alpha = proxyInterfaceDetails(listing, "alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->at("interface"), "Proxy2");
    EXPECT_EQ(alpha->at("ip"), "10.0.0.2");
    // Three separate reasons end in the same error: beta belongs to a Wireguard interface, gamma
    // has an empty address and delta is not listed.
    for (const char* name : {"beta", "gamma", "delta"}) {
        auto missing = proxyInterfaceDetails(listing, name);
        ASSERT_FALSE(missing) << name;
        EXPECT_EQ(missing.error().message, "proxy interface not found");
    }
}

// Vectors compare element by element, so the order is checked as well as the texts. The batch
// removes the id before creating it, and brings the interface up only after identity, password and
// upstream are set.
TEST(ProxyInterfacesCreation, CommandBatchInOrder) {
    const InterfaceSetup setup{"Proxy3", panelDescription("alpha", false), "alpha", "Xy12ab", "192.168.1.1", 1303};
    EXPECT_EQ(creationCommands(setup), (std::vector<std::string>{
                                           "no interface Proxy3",
                                           "interface Proxy3",
                                           "interface Proxy3 description xRay-alpha",
                                           "interface Proxy3 proxy protocol socks5",
                                           "interface Proxy3 proxy socks5-udp",
                                           "interface Proxy3 authentication identity alpha",
                                           "interface Proxy3 authentication password Xy12ab",
                                           "interface Proxy3 proxy upstream 192.168.1.1 1303",
                                           "interface Proxy3 up",
                                           "interface Proxy3 ip global 1",
                                       }));
    EXPECT_EQ(panelDescription("beta", true), "xRay-Balancer-beta");
}

// The part in brackets appears only when some links were left out: 3 of 5 shows it, 2 of 2 does
// not.
TEST(ProxyInterfacesCreation, BalancerMessage) {
    EXPECT_EQ(balancerCreatedMessage("multi", 3, 5), "Балансировщик xray-multi создан с 3 серверами (обработано 3 из 5 ссылок)");
    EXPECT_EQ(balancerCreatedMessage("multi", 2, 2), "Балансировщик xray-multi создан с 2 серверами");
}

// The second argument is the fallback count, used when the text does not parse or `outbounds` is
// no array. An empty object there gives 4, not its own size of 0.
TEST(ProxyInterfacesCreation, OutboundCount) {
    EXPECT_EQ(countOutbounds(R"({"outbounds": [{}, {}, {}]})", 5), 3u);
    EXPECT_EQ(countOutbounds("not json", 5), 5u);
    EXPECT_EQ(countOutbounds(R"({"outbounds": {}})", 4), 4u);
}

}  // namespace
