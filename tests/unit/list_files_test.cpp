#include "daemon/list_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zv::daemon::TargetSet;

using Target = std::optional<std::string>;
const Target none = std::nullopt;

Target asTarget(std::optional<std::string_view> view) {
    return view ? Target(std::string(*view)) : none;
}

struct LineCase {
    std::string line;
    Target named;    // target for the list of all names
    Target inForce;  // target in force
};

TEST(ListFiles, DomainLineTargets) {
    const std::vector<LineCase> cases = {
        {"youtube.com,googlevideo.com/VPN", "VPN", "VPN"},
        {"#example.org/VPN", "VPN", none},
        {"##Video", none, none},
        {"##a.com/VPN", none, none},  // a description, even with a slash
        {"###a.com/VPN", none, none},
        {"/P", "P", none},    // empty items: named, not in force
        {"#/P", "P", none},
        {"\t/P", "P", none},  // the line is trimmed before the items are looked at
        {"a.com/", none, none},
        {"a.com/VPN/", none, none},
        {"just text", none, none},
        {"", none, none},
        {"   \r", none, none},
        {"#", none, none},
        {"  a.com/VPN \r", "VPN", "VPN"},
        {" #a.com/VPN", "VPN", none},
        {"# a.com/VPN", "VPN", none},
        {"a.com/ VPN", " VPN", " VPN"},  // not trimmed again after the slash
        {"a/b/c.com/Q", "Q", "Q"},       // the last slash separates
        {"a.com/#x", "#x", "#x"},
        {"a.com/My VPN", "My VPN", "My VPN"},
        {"geosite:google/Tunnel-1", "Tunnel-1", "Tunnel-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(asTarget(zv::daemon::domainLineTarget(c.line)), c.named);
        EXPECT_EQ(asTarget(zv::daemon::domainLineTargetInForce(c.line)), c.inForce);
    }
}

TEST(ListFiles, CIDRLineTargets) {
    const std::vector<LineCase> cases = {
        {"/Work", "Work", "Work"},
        {"#/Home", "Home", none},
        {"##Office", none, none},
        {"##/Office", none, none},
        {"/", "", ""},  // a bare header names the empty target
        {"#/", "", none},
        {"10.0.0.0/8", none, none},
        {"#10.0.0.0/8", none, none},
        {"geoip:ru", none, none},
        {"  /Work \r", "Work", "Work"},
        {"/ Work", " Work", " Work"},
        {"# /Work", none, none},
        {"", none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(asTarget(zv::daemon::cidrLineTarget(c.line)), c.named);
        EXPECT_EQ(asTarget(zv::daemon::cidrLineTargetInForce(c.line)), c.inForce);
    }
}

TEST(ListFiles, TextLines) {
    auto lines = [](std::string_view text, std::size_t max) {
        std::vector<std::string> out;
        zv::daemon::forEachTextLine(text, max, [&](std::string_view line) { out.emplace_back(line); });
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(lines("", 10), V{});
    EXPECT_EQ(lines("a\nb", 10), (V{"a", "b"}));
    EXPECT_EQ(lines("a\n\nb\n", 10), (V{"a", "", "b"}));
    EXPECT_EQ(lines("a\r\nb\r\n", 10), (V{"a\r", "b\r"}));  // rules trim the "\r"
    // A line fits when it and its line end fit; a longer one ends the scan there.
    EXPECT_EQ(lines("123456789\nx", 10), (V{"123456789", "x"}));
    EXPECT_EQ(lines("a\n1234567890\nb", 10), V{"a"});
    EXPECT_EQ(lines("a\n1234567890", 10), V{"a"});
}

TEST(ListFiles, TargetsInForceOfWholeTexts) {
    const std::string domain =
        "##Video\n"
        "youtube.com,googlevideo.com/VPN\n"
        "#example.org/Old\n"
        "/Empty\n"
        "\r\n"
        "  b.com/Zelvora\r\n"
        "c.com/VPN";
    EXPECT_EQ(zv::daemon::domainTargetsInForce(domain), (TargetSet{"VPN", "Zelvora"}));

    const std::string cidr =
        "10.0.0.0/8\n"
        "##Office\n"
        "/Work\n"
        "192.168.1.0/24\n"
        "geoip:ru\n"
        "#/Home\n"
        "172.16.0.0/12\n"
        "/Work";
    EXPECT_EQ(zv::daemon::cidrTargetsInForce(cidr), TargetSet{"Work"});

    // Names past an over-long line are not seen, the ones before it are.
    const std::string cut = "a.com/Before\n" + std::string(zv::daemon::kMaxListLine, 'x') + "/Long\nb.com/After";
    EXPECT_EQ(zv::daemon::domainTargetsInForce(cut), TargetSet{"Before"});
    const std::string fits = "a.com/Before\n" + std::string(zv::daemon::kMaxListLine - 6, 'x') + "/Long\nb.com/After";
    EXPECT_EQ(zv::daemon::domainTargetsInForce(fits), (TargetSet{"After", "Before", "Long"}));
}

}  // namespace
