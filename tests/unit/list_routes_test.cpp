/*
 * Tests how policy names are judged, ordered, collected and cleaned up. Name checks and order
 * pruning work on plain strings; collecting names reads list and settings files from a temporary
 * directory. Cleanup builds on the same directory and adds a scripted `curl`, whose logged request
 * bodies show what was sent to the router and in which order.
 */
#include "common/asio.h"

#include "daemon/list_routes.h"
#include "support/programs_on_path.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using zv::daemon::TargetSet;

TEST(ListRoutes, SingleWordNames) {
    // The name with a NUL needs its length given, or the string would end at the NUL. A hex escape
    // takes in every hex digit that follows, so the letter after one has to be a non-hex letter
    // such as "x". The last four names are not valid UTF-8: a stray byte, a cut sequence, an
    // overlong form and a surrogate.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"VPN", true},
        {"Tunnel-1_x.y", true},
        {"Политика", true},
        {"a/b#c'd;e", true},
        {"", false},
        {"My VPN", false},
        {"tab\tx", false},
        {"nl\nx", false},
        {"quo\"te", false},
        {std::string("nul\0x", 5), false},
        {"del\x7fx", false},
        {"c1\xc2\x85x", false},      // U+0085
        {"nbsp\xc2\xa0x", false},    // U+00A0
        {"em\xe2\x80\x83x", false},  // U+2003
        {"ls\xe2\x80\xa8x", false},  // U+2028
        {"ideo\xe3\x80\x80x", false},  // U+3000
        {"bad\xff", false},
        {"cut\xd0", false},
        {"overlong\xc0\xa0", false},
        {"surrogate\xed\xa0\x80", false},
    };
    for (const auto& [name, single] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(zv::daemon::isSingleWord(name), single);
    }
}

TEST(ListRoutes, PrunePolicyOrder) {
    const std::vector<std::string> names = {"A", "B", "C D"};
    // The given order and repeats are kept, while unknown names and empty items drop out and
    // blanks around an item are trimmed. Blanks inside a name stay, and case matters, so "a" does
    // not match "A".
    EXPECT_EQ(zv::daemon::prunePolicyOrder("B, X ,A,,B", names), "B,A,B");
    EXPECT_EQ(zv::daemon::prunePolicyOrder("Zelvora", names), "");
    EXPECT_EQ(zv::daemon::prunePolicyOrder(" C D ,a,A", names), "C D,A");
    EXPECT_EQ(zv::daemon::prunePolicyOrder("A,B", {}), "");
}

class ListFilesOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running side by side out of each other's
        // files.
        dir_ = fs::temp_directory_path() / ("zv-lists-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string put(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(ListFilesOnDisk, PolicyNames) {
    using V = std::vector<std::string>;
    const std::string cidr = put("ip.list", "/Work\n10.0.0.0/8\n#/Home\n/\n/B\n");
    const std::string cidrOn = put("on.conf", "CIDR=true\nCIDRfile=" + cidr + "\n");
    const std::string cidrOff = put("off.conf", "CIDR=false\nCIDRfile=" + cidr + "\n");

    // No domain list: nothing at all, even though the CIDR list names targets.
    EXPECT_EQ(zv::daemon::getPolicyNames(path("missing.conf"), cidrOn), V{});

    const std::string domain = put("domain.conf", "##Desc/Z\nb.com/B\n#a.com/A\n/B\nno slash\nc.com/\n");
    // A is listed although its line is switched off, and B although it has no domains, because
    // names are collected whether in force or not. The description's "/Z", the line without a
    // slash and the empty name of "c.com/" give nothing.
    EXPECT_EQ(zv::daemon::getPolicyNames(domain, cidrOff), (V{"A", "B"}));
    // The empty name comes from the bare "/" line of the CIDR list. B is named in both lists and
    // appears once.
    EXPECT_EQ(zv::daemon::getPolicyNames(domain, cidrOn), (V{"", "A", "B", "Home", "Work"}));
    // A settings file that cannot be read to its end leaves the CIDR names out.
    const std::string broken = put("broken.conf", "CIDR=true\nCIDRfile=" + cidr + "\n" + std::string(70000, 'x') + "\n");
    // The CIDR settings stand complete before the over-long line and are still dropped, so a
    // partly read file is not used.
    EXPECT_EQ(zv::daemon::getPolicyNames(domain, broken), (V{"A", "B"}));

    // An over-long line ends the scan of its file quietly.
    const std::string longDomain = put("long.conf", "a.com/Early\n" + std::string(70000, 'x') + "/Long\nb.com/Late\n");
    EXPECT_EQ(zv::daemon::getPolicyNames(longDomain, cidrOff), V{"Early"});
}

// curl on PATH replaced by a script that logs each request body and answers as a
// router would for the policy named in it.
class FakeRouter : public ListFilesOnDisk {
protected:
    // The base has to run first, because the scripts and the log live in the directory it creates.
    void SetUp() override {
        ListFilesOnDisk::SetUp();
        programs_.emplace(dir_.string());
        // The script keeps the argument after `--data` and ends each logged body with a NUL. The
        // closing quote in each policy pattern makes it match the end of the name, and a name
        // without its own pattern gets the "unable to find" reply.
        programs_->install("curl",
            "while [ $# -gt 0 ]; do [ \"$1\" = --data ] && body=\"$2\"; shift; done\n"
            "printf '%s\\0' \"$body\" >> '" + path("bodies") + "'\n"
            "case \"$body\" in\n"
            "  *'\"save\"'*) echo '{}' ;;\n"
            "  *'policy Gone\"'*) echo 'Ip::Policy: Removed policy \"Gone\".' ;;\n"
            "  *'policy Ru\"'*) echo 'Политика Ru удалена.' ;;\n"
            "  *'policy Down\"'*) echo 'curl: (7) Failed to connect' >&2; exit 7 ;;\n"
            "  *) echo 'Ip::Policy: unable to find policy.' ;;\n"
            "esac\n");
    }
    void TearDown() override {
        // The programs are taken down while their directory still exists; the base removes it
        // afterwards.
        programs_.reset();
        ListFilesOnDisk::TearDown();
    }
    std::vector<std::string> bodies() const {
        std::ifstream in(path("bodies"), std::ios::binary);
        std::vector<std::string> out;
        // Splits at the NUL the script writes, so a line break inside a body would not cut it in
        // two.
        for (std::string body; std::getline(in, body, '\0');) out.push_back(body);
        return out;
    }
    std::optional<zv::testing::ProgramsOnPath> programs_;
};

TEST_F(FakeRouter, CleanupRemovesNamesNoLongerInForce) {
    // A is in force and is left alone. Names with blanks, a quote, a tab or a no-break space, and
    // the empty name, are not single words and must lead to no request at all.
    const std::vector<std::string> names = {"A",      "Down",   "Gone", "My VPN", "Missing", "Ru",
                                            "quo\"te", "tab\tx", "",     "nbsp\xc2\xa0x"};
    zv::testing::runTask(zv::daemon::cleanupUnusedPolicies(TargetSet{"A"}, names));
    const std::string save = R"({"system":{"configuration":{"save":true}}})";
    // A save follows only what the router reports as removed, in either language.
    EXPECT_EQ(bodies(), (std::vector<std::string>{R"({"parse":"no ip policy Down"})",
                                                  R"({"parse":"no ip policy Gone"})", save,
                                                  R"({"parse":"no ip policy Missing"})",
                                                  R"({"parse":"no ip policy Ru"})", save}));
}

}  // namespace
