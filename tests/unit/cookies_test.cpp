/*
 * Checks the two ways of reading a Cookie header against one table: the full parse into ordered
 * pairs and the lookup of a single name. Each expected list serves both, so the lookup cannot
 * drift from the parse in what it accepts.
 */
#include "server/cookies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Duplicates stay in the list in header order, and one pair of surrounding quotes is removed. Only
// the first '=' splits, so "a=1=2" has the value "1=2".
TEST(ParseCookieHeader, Table) {
    const struct {
        std::string header;
        Pairs expected;
    } cases[] = {
        {"", {}},
        {"app_session=abc123", {{"app_session", "abc123"}}},
        {"a=1; b=2", {{"a", "1"}, {"b", "2"}}},
        {"  a=1 ;  ; ;b=2  ;", {{"a", "1"}, {"b", "2"}}},
        {"app_session=first; other=x; app_session=second", {{"app_session", "first"}, {"other", "x"}, {"app_session", "second"}}},
        {"a=\"quoted\"", {{"a", "quoted"}}},
        {"a=\"\"", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"flag", {{"flag", ""}}},
        {"a=1=2", {{"a", "1=2"}}},
        {"disableChecks=true;showAllXrayConfigs=false", {{"disableChecks", "true"}, {"showAllXrayConfigs", "false"}}},
        {"a=b\tc", {}},
        {"a=\x01", {}},
        {"a=\x7f", {}},
        // A bad pair is dropped; its neighbours survive.
        {"bad name=1; ok=2", {{"ok", "2"}}},
        {"b@d=1; ok=2", {{"ok", "2"}}},
        {"=v; ok=2", {{"ok", "2"}}},
        {"a=\"; ok=2", {{"ok", "2"}}},
        {"a=\"x; ok=2", {{"ok", "2"}}},
        {"a=b c; ok=2", {{"ok", "2"}}},
        {"a=b,c; ok=2", {{"ok", "2"}}},
        {"a=b\\c; ok=2", {{"ok", "2"}}},
        {"a=\"b\"c\"; ok=2", {{"ok", "2"}}},
        {"a = b; ok=2", {{"ok", "2"}}},
        {"a=caf\xC3\xA9; ok=2", {{"ok", "2"}}},
        {"!#$%&'*+-.^_`|~09=v", {{"!#$%&'*+-.^_`|~09", "v"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zv::parseCookieHeader(c.header), c.expected) << c.header;
        // The lookup finds what the full parse lists first under each name, and only that.
        for (const auto& [name, value] : c.expected) {
            // For the header with two app_session cookies, both passes expect "first". The search
            // cannot reach end(), because the name comes from the same list.
            const auto first = std::find_if(c.expected.begin(), c.expected.end(),
                                            [&](const auto& pair) { return pair.first == name; });
            EXPECT_EQ(zv::findCookie(c.header, name), std::optional<std::string_view>(first->second)) << c.header;
        }
        // The only lookup made for headers whose expected list is empty.
        EXPECT_EQ(zv::findCookie(c.header, "missing"), std::nullopt) << c.header;
    }
}

}  // namespace
