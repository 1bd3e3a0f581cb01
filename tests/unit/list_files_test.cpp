/*
 * Checks how list texts are cut into lines and which targets they give, both the targets merely
 * named and those in force. The domain and CIDR rules run over a shared JSON table, line by line
 * and then over the whole text, and the two ways must agree. Further tests use inline texts for
 * the length limit and for mixed content.
 */
#include "daemon/list_files.h"

#include "support/tables.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zv::daemon::TargetSet;

TargetSet asSet(const nlohmann::json& names) {
    TargetSet out;
    for (const auto& name : names) out.insert(name.get<std::string>());
    return out;
}

using LineTarget = std::optional<std::string_view> (*)(std::string_view);

// Targets of every line of a text, as one rule gives them.
TargetSet lineTargets(std::string_view text, LineTarget rule) {
    TargetSet out;
    zv::daemon::forEachTextLine(text, zv::daemon::kMaxListLine, [&](std::string_view line) {
        if (auto target = rule(line)) out.emplace(*target);
    });
    return out;
}

// The cases the page's reader checks too (tests/tables/list_files.json).
const nlohmann::json& grammar() {
    // Read once, at the first call, and then shared by both table tests.
    static const nlohmann::json table = zv::testing::readTable("list_files.json");
    return table;
}

TEST(ListFiles, DomainLineTargets) {
    const auto& cases = grammar()["domain"];
    // Without this an empty table would pass with nothing checked.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto text = c["text"].get<std::string>();
        SCOPED_TRACE(c["name"].get<std::string>());
        EXPECT_EQ(lineTargets(text, zv::daemon::domainLineTarget), asSet(c["named"]));
        EXPECT_EQ(lineTargets(text, zv::daemon::domainLineTargetInForce), asSet(c["inForce"]));
        EXPECT_EQ(zv::daemon::domainTargetsInForce(text), asSet(c["inForce"]));
    }
}

TEST(ListFiles, CIDRLineTargets) {
    const auto& cases = grammar()["cidr"];
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto text = c["text"].get<std::string>();
        SCOPED_TRACE(c["name"].get<std::string>());
        EXPECT_EQ(lineTargets(text, zv::daemon::cidrLineTarget), asSet(c["named"]));
        EXPECT_EQ(lineTargets(text, zv::daemon::cidrLineTargetInForce), asSet(c["inForce"]));
        EXPECT_EQ(zv::daemon::cidrTargetsInForce(text), asSet(c["inForce"]));
    }
}

TEST(ListFiles, TextLines) {
    auto lines = [](std::string_view text, std::size_t max) {
        std::vector<std::string> out;
        // The callback receives a view, so each line is copied into a string to keep it after the
        // scan.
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
    // Nine characters and the line end make exactly 10 and fit; ten characters do not, even as the
    // last line with no line end after it, as the next check shows.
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
    // Old is switched off, Empty has no domains before its slash, and "##Video" is a description,
    // so none of them counts. The blanks and "\r" around the Zelvora line are trimmed, and the
    // last line counts without a line end.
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
    // With the five characters of "/Long" the line is one short of the limit, and its line end
    // fills it exactly, so the scan goes on to After.
    const std::string fits = "a.com/Before\n" + std::string(zv::daemon::kMaxListLine - 6, 'x') + "/Long\nb.com/After";
    EXPECT_EQ(zv::daemon::domainTargetsInForce(fits), (TargetSet{"After", "Before", "Long"}));
}

}  // namespace
