/*
 * Checks firstInetAddress, which looks for "inet", white space and four dotted groups of digits.
 * The match is purely textual: a word may end in "inet", numbers are not checked for range, and
 * whatever follows the fourth group is ignored.
 */
#include "proxy/router_interfaces.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(RouterAddress, FirstInetAddressOfIpOutput) {
    // The "inet" of the inet6 line is followed by "6" and not by white space, so the search moves
    // on. Of the two addresses left, the first in the text wins.
    const std::string br0 =
        "5: br0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group default qlen 1000\n"
        "    inet6 fe80::1/64 scope link\n"
        "    inet 192.168.1.1/24 brd 192.168.1.255 scope global br0\n"
        "       valid_lft forever preferred_lft forever\n"
        "    inet 10.1.30.1/24 scope global br0\n";
    // A failed attempt does not end the search: after "inet 1.2.3" the next line still supplies
    // 1.2.3.4.
    const struct {
        const char* name;
        std::string output;
        std::optional<std::string> address;
    } cases[] = {
        {"after an inet6 line, the first of several", br0, "192.168.1.1"},
        {"tab and several spaces", "inet\t  10.0.0.1/8", "10.0.0.1"},
        {"a line break counts as white space", "inet\n10.0.0.2", "10.0.0.2"},
        {"inet6 with a dotted quad is not inet", "inet6 ::ffff:1.2.3.4\ninet 10.0.0.3", "10.0.0.3"},
        {"no space, then a later match", "inet10.0.0.4 inet 10.0.0.5", "10.0.0.5"},
        {"inside a longer word", "xinet 10.0.0.6", "10.0.0.6"},
        {"digits taken as they stand", "inet 999.0.0.1234/8", "999.0.0.1234"},
        {"a fifth group is left out", "inet 1.2.3.4.5", "1.2.3.4"},
        {"three groups, then a whole one", "inet 1.2.3\ninet 1.2.3.4", "1.2.3.4"},
        {"an empty group", "inet 1..2.3.4", std::nullopt},
        {"cut short", "inet 1.2.3.", std::nullopt},
        {"ends at the word", "inet", std::nullopt},
        {"ends in white space", "inet  ", std::nullopt},
        {"only inet6", "    inet6 fe80::1/64 scope link\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::proxy::firstInetAddress(c.output), c.address) << c.name;
}

}  // namespace
