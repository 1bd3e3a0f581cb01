#include "daemon/interfaces.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using zv::daemon::buildInterfaceResult;

json route(const char* destination, json interface) {
    return json{{"destination", destination}, {"interface", std::move(interface)}};
}

TEST(BuildInterfaceResult, FindsPoliciesByDescriptionAndById) {
    const json policies = {
        {"Policy0", {{"description", "Zelvora"},
                     {"route4", {{"route", {route("10.0.0.0/8", "Wireguard0"), route("0.0.0.0/0", "Wireguard1")}}}}}},
        {"Policy1", {{"description", "Blank"}, {"route4", {{"route", {route("0.0.0.0/0", "Wireguard2")}}}}}},
        {"Policy2", {{"description", "Odd"}, {"route4", {{"route", {"junk", route("0.0.0.0/0", 7),
                                                                     route("0.0.0.0/0", "Wireguard0")}}}}}},
        {"Policy3", {{"description", "NoRoutes"}, {"route4", {{"route", "none"}}}}},
        {"Policy4", {{"description", "Policy0"}, {"route4", {{"route", {route("0.0.0.0/0", "Wireguard0")}}}}}},
        {"Policy5", {{"description", ""}, {"route4", {{"route", {route("0.0.0.0/0", "Wireguard0")}}}}}},
        {"Loose", "text"},
    };
    const std::vector<json> interfaces = {
        {{"id", "Wireguard0"}, {"description", "VPN Sweden"}},
        {{"id", "Wireguard1"}, {"description", ""}},  // an undescribed twin does not hide the next one
        {{"id", "Wireguard1"}, {"description", "VPN Finland"}},
        {{"id", "Wireguard2"}, {"description", ""}},
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Zelvora", "VPN Finland"},  // by description; the default route, not the first one
        {"Policy0", "VPN Finland"},  // by id, which wins over Policy4's description "Policy0"
        {"Policy5", "VPN Sweden"},   // an empty description is only reachable by id
        {"Blank", "Null"},           // the interface has no description
        {"Odd", "VPN Sweden"},       // entries that are not a text route are passed over
        {"NoRoutes", "Null"},
        {"Loose", "Null"},  // a member that is not an object
        {"nwg0", "Null"},
        {"", "Null"},
    };
    std::vector<std::string> names, expected;
    for (const auto& [name, label] : cases) {
        names.push_back(name);
        expected.push_back(label);
    }
    EXPECT_EQ(buildInterfaceResult(names, policies, interfaces), expected);
    EXPECT_EQ(buildInterfaceResult(names, json::object(), interfaces), std::vector<std::string>(names.size(), "Null"));
    EXPECT_TRUE(buildInterfaceResult({}, policies, interfaces).empty());
}

TEST(EncodeQueryValue, KeepsOnlyUnreservedBytes) {
    using zv::daemon::encodeQueryValue;
    EXPECT_EQ(encodeQueryValue("Wireguard0"), "Wireguard0");
    EXPECT_EQ(encodeQueryValue("a-b_c.d~e"), "a-b_c.d~e");
    EXPECT_EQ(encodeQueryValue("Odd id&name=br0#x"), "Odd%20id%26name%3Dbr0%23x");
    EXPECT_EQ(encodeQueryValue("a\r\nHost: x/%"), "a%0D%0AHost%3A%20x%2F%25");
    EXPECT_EQ(encodeQueryValue("\xd0\x98"), "%D0%98");
}

}  // namespace
