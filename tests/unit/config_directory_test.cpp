/*
 * Drives ConfigDirectory against real files in a temporary directory, with a shell script in place
 * of the xray binary. One route calls the routing methods directly. The other runs saveAndTestJSON
 * to its end and then looks at the outcome, the stored files, the paths the script logged and the
 * number of restarts. Taken together, the save tests pin an order: parse, write a test_ file, run
 * xray on it, rename it over the target, update routing, restart. A failure at one step must leave
 * the later ones undone. Loops that run several cases in one test wipe the directory themselves
 * where leftovers would matter.
 */
#include "common/asio.h"

#include "common/json.h"
#include "proxy/config_directory.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

namespace {

using nlohmann::json;
using zv::proxy::ConfigDirectory;
using zv::proxy::OperationOutcome;
using zv::testing::slurp;
using zv::testing::spit;
using zv::testing::TempDir;
namespace fs = std::filesystem;

// Refuses documents that contain REJECT (exit 23, blank lines after the reason) or
// QUIET (exit 0 without the confirmation); records every tested path.
constexpr const char* kFakeXray = R"(#!/bin/sh
echo "$4" >> "$(dirname "$0")/tested"
if grep -q REJECT "$4"; then printf 'Xray 25.3.6\nFailed to start: REJECT found\n\n  \n'; exit 23; fi
grep -q QUIET "$4" && exit 0
echo "Xray 25.3.6"
echo "Configuration OK."
)";

// Expected text goes through the same formatter as the stored files, so tests can compare bytes
// while the literals here keep a free layout. Key order in a literal does not matter either, as
// nlohmann::json sorts object keys.
std::string indented(const char* text) { return zv::indentedJson(json::parse(text)); }

// googletest builds a new fixture object for each TEST_F, so a test starts with its own temporary
// directory and a restart count of 0. SetUp creates only the script; dir_ stays absent until a
// test or a save makes it.
class ProxyConfigDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        spit(tmp_ / "xray", kFakeXray);
        // Replaces the mode with 0700. Without the execute bit the script could not be started,
        // and saves that test their document would fail for the wrong reason.
        fs::permissions(tmp_ / "xray", fs::perms::owner_all);
    }

    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    std::string routingFile() const { return file("routing_config.json"); }
    // Reads back the log in which the script appends its fourth argument, one path per line, in
    // call order. The log lies beside the script in tmp_, not in dir_, so wiping dir_ does not
    // clear it. Cases that expect no test run rely on an absent log reading as empty.
    std::vector<std::string> tested() const {
        std::vector<std::string> paths;
        std::istringstream lines(slurp(tmp_ / "tested"));
        for (std::string line; std::getline(lines, line);) paths.push_back(line);
        return paths;
    }
    // Runs the coroutine to completion, so files, log and restart count are final when this
    // returns.
    OperationOutcome save(std::string name, std::string text) {
        return zv::testing::runTask(directory_.saveAndTestJSON(std::move(name), std::move(text)));
    }

    // Must stay the first member: dir_ and directory_ are initialised from it, and members are
    // built in declaration order. Being destroyed last, it also outlives directory_.
    TempDir tmp_;
    // Two levels below tmp_ and not created here, so a first save has to make both "etc" and
    // "xray".
    std::string dir_ = tmp_ / "etc/xray";
    int restarts_ = 0;
    // The callback only counts, which lets tests tell "restarted once" from "not restarted"
    // without a service.
    ConfigDirectory directory_{dir_, tmp_ / "xray", [this] { ++restarts_; }};
};

// The routing file before and after one change; `after` empty: the file is left as it was.
struct RoutingCase {
    const char* label;
    std::optional<std::string> before;  // nullopt: no file
    // Takes the directory as an argument, so the table can be built first and each change applied
    // later to the fixture's directory_.
    std::function<zv::Result<void>(const ConfigDirectory&)> change;
    std::string after;
    // Empty means the change must succeed; otherwise the expected start of the message. Only the
    // start is compared, so the parser's own detail may follow "failed to parse routing file: ".
    std::string error;
};

// The complete file expected when a rule a -> a is added with nothing usable to start from: no
// file, an empty one, broken JSON or a top-level array.
constexpr const char* kDefaultWithRuleA = R"({
  "routing": {"domainStrategy": "AsIs", "rules": [{"type": "field", "inboundTag": ["a"], "outboundTag": "a"}]},
  "outbounds": [{"protocol": "freedom", "tag": "direct"}, {"protocol": "blackhole", "tag": "blocked"}]})";

// Runs one routing change per case and compares the whole file. Adding and deleting treat bad
// input differently: an update starts over from the default document when the text does not parse,
// while a deletion reports the error and leaves the bytes alone.
TEST_F(ProxyConfigDirectory, RoutingFileChanges) {
    // These helpers return closures that run long after the helper has returned, so they capture
    // by copy; references to the parameters would dangle.
    auto update = [](std::string in, std::string out) {
        return [=](const ConfigDirectory& d) { return d.updateRoutingConfig(in, out); };
    };
    auto balancer = [](std::string in, const char* routing) {
        // Keep the "=": with nlohmann::json, brace initialisation can wrap the parsed value in a
        // one-element array, and the case would then test the wrong input.
        json value = json::parse(routing);
        return [=](const ConfigDirectory& d) { return d.saveBalancerRoutingConfig(in, value); };
    };
    // For "a" the cases expect the balancer tagged "balancer-a" to go, along with each rule whose
    // inboundTag array holds "a", such as ["b","a"]. "balancer-ab", ["ab"] and a plain text "a"
    // stay. When nothing is left, the balancers key disappears and rules becomes null.
    auto remove = [](std::string name) {
        return [=](const ConfigDirectory& d) { return d.removeFromRoutingConfig(name); };
    };
    // Expected in the result when an update or balancer save meets a document without an
    // "outbounds" key. An empty array counts as present, which is why many cases carry
    // "outbounds":[] to keep this text out of their expectation.
    const std::string standardOutbounds =
        R"("outbounds": [{"protocol": "freedom", "tag": "direct"}, {"protocol": "blackhole", "tag": "blocked"}])";
    // A rule counts as present when its inboundTag array contains the tag and its outboundTag is
    // equal, so ["x","a"] -> a blocks a second one but ["a"] -> b does not. In the first balancer
    // case, saving "a" drops "balancer-a", the untagged entry and the 7, as well as both rules
    // that list inbound "a", even the one to "direct". Kept entries come first and the new ones
    // are appended. A balancer save with an empty list leaves the old balancers, yet still
    // replaces the rules.
    const std::vector<RoutingCase> cases = {
        // A single server's rule.
        {"missing file", std::nullopt, update("a", "a"), kDefaultWithRuleA, ""},
        {"empty file", "", update("a", "a"), kDefaultWithRuleA, ""},
        {"broken file", "{\"routing\":", update("a", "a"), kDefaultWithRuleA, ""},
        {"not an object", "[{\"routing\":{}}]", update("a", "a"), kDefaultWithRuleA, ""},
        {"rule already there",
         R"({"log":{"level":"warning"},"routing":{"rules":[{"inboundTag":["x","a"],"outboundTag":"a","type":"field"}]}})",
         update("a", "a"),
         R"({"log":{"level":"warning"},"routing":{"rules":[{"inboundTag":["x","a"],"outboundTag":"a","type":"field"}]},)" +
             standardOutbounds + "}",
         ""},
        {"same inbound, other outbound",
         R"({"outbounds":[],"routing":{"domainStrategy":"IPIfNonMatch","rules":[{"inboundTag":["a"],"outboundTag":"b"}]}})",
         update("a", "a"),
         R"({"outbounds":[],"routing":{"domainStrategy":"IPIfNonMatch","rules":[{"inboundTag":["a"],"outboundTag":"b"},
            {"type":"field","inboundTag":["a"],"outboundTag":"a"}]}})",
         ""},
        {"inbound tag as a text is no match", R"({"outbounds":[],"routing":{"rules":[{"inboundTag":"a","outboundTag":"a"}]}})",
         update("a", "a"),
         R"({"outbounds":[],"routing":{"rules":[{"inboundTag":"a","outboundTag":"a"},
            {"type":"field","inboundTag":["a"],"outboundTag":"a"}]}})",
         ""},
        {"routing not an object", R"({"outbounds":[],"routing":5})", update("a", "a"),
         R"({"outbounds":[],"routing":{"domainStrategy":"AsIs","rules":[{"type":"field","inboundTag":["a"],"outboundTag":"a"}]}})",
         ""},
        {"rules not an array", R"({"outbounds":[],"routing":{"rules":{"x":1}}})", update("a", "a"),
         R"({"outbounds":[],"routing":{"rules":[{"type":"field","inboundTag":["a"],"outboundTag":"a"}]}})", ""},

        // A balancer's routing.
        {"balancer replaces its own and keeps the others",
         R"({"outbounds":[],"routing":{"domainStrategy":"AsIs",
            "balancers":[{"tag":"balancer-a","selector":["old"]},{"tag":"balancer-b","selector":["b"]},{"selector":["untagged"]},7],
            "rules":[{"inboundTag":["a"],"balancerTag":"balancer-a"},{"inboundTag":["b"],"balancerTag":"balancer-b"},
                     {"inboundTag":["x","a"],"outboundTag":"direct"},"odd"]}})",
         balancer("a", R"({"domainStrategy":"IPIfNonMatch",
            "balancers":[{"tag":"balancer-a","selector":["a-1","a-2"],"strategy":{"type":"leastPing"}}],
            "rules":[{"type":"field","inboundTag":["a"],"balancerTag":"balancer-a"}]})"),
         R"({"outbounds":[],"routing":{"domainStrategy":"IPIfNonMatch",
            "balancers":[{"tag":"balancer-b","selector":["b"]},
                         {"tag":"balancer-a","selector":["a-1","a-2"],"strategy":{"type":"leastPing"}}],
            "rules":[{"inboundTag":["b"],"balancerTag":"balancer-b"},"odd",
                     {"type":"field","inboundTag":["a"],"balancerTag":"balancer-a"}]}})",
         ""},
        {"balancer into a missing file", std::nullopt,
         balancer("a", R"({"balancers":[{"tag":"balancer-a"}],"rules":[{"inboundTag":["a"],"balancerTag":"balancer-a"}]})"),
         R"({"routing":{"domainStrategy":"AsIs","balancers":[{"tag":"balancer-a"}],
            "rules":[{"inboundTag":["a"],"balancerTag":"balancer-a"}]},)" + standardOutbounds + "}",
         ""},
        {"no balancers given: balancers stay, rules are replaced",
         R"({"outbounds":[],"routing":{"balancers":[{"tag":"balancer-a"}],"rules":[{"inboundTag":["a"],"outboundTag":"a"}]}})",
         balancer("a", R"({"balancers":[],"rules":"none"})"),
         R"({"outbounds":[],"routing":{"balancers":[{"tag":"balancer-a"}],"rules":[]}})", ""},
        {"routing value not an object", R"({"routing":{"rules":[]}})", balancer("a", R"([{"balancers":[]}])"), "",
         "invalid routing object"},

        // Clean-up after a deletion.
        {"deletion without a file", std::nullopt, remove("a"), "", ""},
        {"deletion with a broken file", "{\"routing\":", remove("a"), "", "failed to parse routing file: "},
        {"deletion with an empty file", "", remove("a"), "", "failed to parse routing file: "},
        {"deletion of the only rule and balancer",
         R"({"routing":{"balancers":[{"tag":"balancer-a"}],"rules":[{"inboundTag":["a"],"balancerTag":"balancer-a"}]}})",
         remove("a"), R"({"routing":{"rules":null}})", ""},
        {"deletion keeps what belongs to others",
         R"({"routing":{"balancers":[{"tag":"balancer-a"},{"tag":"balancer-ab"},"odd"],
            "rules":[{"inboundTag":["b","a"]},{"inboundTag":["ab"]},{"inboundTag":"a"}]}})",
         remove("a"),
         R"({"routing":{"balancers":[{"tag":"balancer-ab"},"odd"],"rules":[{"inboundTag":["ab"]},{"inboundTag":"a"}]}})",
         ""},
        {"deletion with rules not an array", R"({"routing":{"rules":{}}})", remove("a"), "", ""},
        {"deletion with routing not an object", R"({"routing":[]})", remove("a"), "", ""},
        {"deletion from a document that is not an object", R"([1])", remove("a"), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases share one fixture, so a routing file left by the previous case would become
        // the input of the next.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // nullopt skips the write, while an empty string creates an empty file. Deletion tells the
        // two apart: no file is a success, an empty file a parse error.
        if (c.before) spit(routingFile(), *c.before);
        const auto result = c.change(directory_);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error().message;
        } else {
            // ASSERT rather than EXPECT, because the next line reads error(), which needs a failed
            // result. It ends the whole test, so later cases do not run after such a failure.
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
        }
        if (!c.after.empty()) {
            EXPECT_EQ(slurp(routingFile()), indented(c.after.c_str()));
            // Compares the full mode, so an extra or a missing permission bit fails.
            EXPECT_EQ(fs::status(routingFile()).permissions(), fs::perms(0644));
        } else if (c.before) {
            // Compares with the raw input, not its indented form: rewriting the same content in
            // another layout would be a failure here.
            EXPECT_EQ(slurp(routingFile()), *c.before);
        } else {
            // A deletion that finds no routing file must not create one.
            EXPECT_FALSE(fs::exists(routingFile()));
        }
    }
}

// A path that exists but cannot be read must not be treated like a missing file, which an update
// would fill with defaults. A directory gives such a read failure even for root, whom permission
// bits would not stop.
TEST_F(ProxyConfigDirectory, RoutingFileThatCannotBeReadIsNotReplaced) {
    fs::create_directories(routingFile());  // a directory where the file belongs
    EXPECT_FALSE(directory_.updateRoutingConfig("a", "a"));
    // An empty object is a valid routing value, so this failure cannot be the "invalid routing
    // object" error.
    EXPECT_FALSE(directory_.saveBalancerRoutingConfig("a", json::object()));
    EXPECT_FALSE(directory_.removeFromRoutingConfig("a"));
    EXPECT_TRUE(fs::is_directory(routingFile()));
}

// The rule has no "type". The stored rule does, which shows that it is built from the inbound's
// tag and not copied from here.
constexpr const char* kPanelDocument = R"({"inbounds":[{"tag":"p1","port":1301,"protocol":"socks"}],
    "outbounds":[{"tag":"p1","protocol":"vless"}],
    "routing":{"rules":[{"inboundTag":["p1"],"outboundTag":"p1"}]}})";
// The same document as it must be stored: "routing" is taken out and goes to the routing file
// instead.
constexpr const char* kPanelStored = R"({"inbounds":[{"tag":"p1","port":1301,"protocol":"socks"}],
    "outbounds":[{"tag":"p1","protocol":"vless"}]})";

TEST_F(ProxyConfigDirectory, SavedPanelDocumentAddsItsRuleOnce) {
    // The second round meets the rule from the first. It must not add another, but still tests the
    // document and restarts, so the count equals the round.
    for (int round = 1; round <= 2; ++round) {
        const auto outcome = save("p1", kPanelDocument);
        EXPECT_EQ(outcome.message, "Конфигурация Json сохранена");
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(restarts_, round);
    }
    EXPECT_EQ(slurp(file("p1_config.json")), indented(kPanelStored));  // never holds "routing"
    const json routing = json::parse(slurp(routingFile()));
    EXPECT_EQ(routing["routing"]["rules"], json::parse(R"([{"type":"field","inboundTag":["p1"],"outboundTag":"p1"}])"));
    // xray is given the test_ file inside the config directory, never the live one. After a
    // successful save that file is gone, having been renamed over the target.
    EXPECT_EQ(tested(), (std::vector<std::string>{file("test_p1_config.json"), file("test_p1_config.json")}));
    EXPECT_FALSE(fs::exists(file("test_p1_config.json")));
    EXPECT_EQ(fs::status(dir_).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(file("p1_config.json")).permissions(), fs::perms(0644));
}

// A "balancers" key in the document's routing selects the balancer path, which replaces this
// name's entries and leaves the others.
TEST_F(ProxyConfigDirectory, SavedBalancerDocumentReplacesItsRouting) {
    fs::create_directories(dir_);
    // There is no "outbounds" here, so the saved file must gain the two standard ones. Only b2 is
    // being saved: b1 keeps its balancer and rule, and b2's selector changes from ["old"] to the
    // new pair.
    spit(routingFile(), R"({"routing":{"balancers":[{"tag":"balancer-b1"},{"tag":"balancer-b2","selector":["old"]}],
        "rules":[{"inboundTag":["b1"],"balancerTag":"balancer-b1"},{"inboundTag":["b2"],"balancerTag":"balancer-b2"}]}})");
    const auto outcome = save("b2", R"({"inbounds":[{"tag":"b2"}],"outbounds":[{"tag":"b2-1"},{"tag":"b2-2"}],
        "routing":{"balancers":[{"tag":"balancer-b2","selector":["b2-1","b2-2"]}],
                   "rules":[{"inboundTag":["b2"],"balancerTag":"balancer-b2"}]}})");
    EXPECT_FALSE(outcome.error) << outcome.message;
    EXPECT_EQ(slurp(routingFile()), indented(R"({"outbounds":[{"protocol":"freedom","tag":"direct"},{"protocol":"blackhole","tag":"blocked"}],
        "routing":{"balancers":[{"tag":"balancer-b1"},{"tag":"balancer-b2","selector":["b2-1","b2-2"]}],
        "rules":[{"inboundTag":["b1"],"balancerTag":"balancer-b1"},{"inboundTag":["b2"],"balancerTag":"balancer-b2"}]}})"));
    EXPECT_EQ(slurp(file("b2_config.json")), indented(R"({"inbounds":[{"tag":"b2"}],"outbounds":[{"tag":"b2-1"},{"tag":"b2-2"}]})"));
}

// With f.json present and no f_config.json, a save under "f" goes to f.json. The routing part is
// dropped without touching the routing file, although the first inbound's tag equals the name.
TEST_F(ProxyConfigDirectory, ForeignFileIsRewrittenInPlaceWithoutRouting) {
    fs::create_directories(dir_);
    // None of this content may survive, including "log" and "n": a save replaces the document and
    // does not merge into it.
    spit(file("f.json"), R"({"inbounds":[{"tag":"f", "port":1}],"log":{},"log":{"level":"none"},"n":1.50})");
    // 0600 differs from the 0644 of new files, so the later check can tell a kept mode from a
    // default one.
    fs::permissions(file("f.json"), fs::perms(0600));
    const auto outcome = save("f", R"({"inbounds":[{"tag":"f","port":2}],"routing":{"rules":[]}})");
    EXPECT_EQ(outcome.message, "Конфигурация Json сохранена");
    EXPECT_EQ(slurp(file("f.json")), indented(R"({"inbounds":[{"tag":"f","port":2}]})"));
    EXPECT_EQ(fs::status(file("f.json")).permissions(), fs::perms(0600));  // the old file's mode stays
    EXPECT_EQ(tested(), std::vector<std::string>{file("test_f.json")});
    EXPECT_FALSE(fs::exists(file("f_config.json")));
    EXPECT_FALSE(fs::exists(routingFile()));
    EXPECT_EQ(restarts_, 1);
}

// Documents under these names are routing itself, so they keep their "routing" key, skip the xray
// run and still restart.
TEST_F(ProxyConfigDirectory, RoutingNameIsStoredWithoutTest) {
    // The 2.0 checks number formatting as well, since the stored bytes must match the indented
    // form.
    const char* document = R"({"routing":{"domainStrategy":"AsIs","rules":[{"inboundTag":["x"],"outboundTag":"x"}]},"n":2.0})";
    struct Case {
        const char* name;
        const char* existing;  // file present before
        const char* target;
    };
    const std::vector<Case> cases = {
        {"routing", nullptr, "routing_config.json"},
        {"routing", "routing.json", "routing.json"},  // a foreign file of that name takes it
        // The routing file reached as a foreign file keeps its rules too.
        {"routing_config", "routing_config.json", "routing_config.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.existing ? c.existing : "-"));
        fs::remove_all(dir_);
        // The log is outside dir_ and needs its own removal. fs::remove just returns false when
        // there is no such file.
        fs::remove(tmp_ / "tested");
        restarts_ = 0;
        if (c.existing) {
            fs::create_directories(dir_);
            spit(file(c.existing), "{}");
        }
        const auto outcome = save(c.name, document);
        EXPECT_EQ(outcome.message, "Конфигурация routing сохранена");
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(slurp(file(c.target)), indented(document));
        EXPECT_EQ(tested(), std::vector<std::string>{});
        EXPECT_EQ(restarts_, 1);
    }
}

// However a save fails, the old document must keep its exact bytes, the test_ file must be gone,
// and neither routing nor the restart may be reached.
TEST_F(ProxyConfigDirectory, FailedSavesLeaveTheStoredDocument) {
    const std::string old = "{\"old\": true}";
    struct Case {
        const char* label;
        std::string text;
        // Compared in full. From the rejected run only the reason remains: the version line and
        // the trailing blank lines are cut. The QUIET run prints nothing, so its message ends
        // after the heading.
        std::string message;
        std::string error;
        // Whether the script ran. Text that fails to parse, or is not an object, has to be refused
        // before xray is started.
        bool tested;
    };
    // The last case nests 100000 arrays. Code that recurses once per level could exhaust the stack
    // on it, so a depth limit has to answer with an ordinary error.
    const std::vector<Case> cases = {
        {"rejected", R"({"inbounds":[{"tag":"p1"}],"x":"REJECT"})",
         "Проверка Json завершилась ошибкой:\nFailed to start: REJECT found", "test failed", true},
        {"exit 0 without confirmation", R"({"inbounds":[{"tag":"p1"}],"x":"QUIET"})",
         "Проверка Json завершилась ошибкой:\n", "test failed", true},
        {"broken text", "{\"inbounds\":", "Ошибка парсинга JSON", "failed to parse JSON: ", false},
        {"not an object", "[{}]", "Ошибка парсинга JSON", "JSON document is not an object", false},
        {"empty text", "", "Ошибка парсинга JSON", "failed to parse JSON: ", false},
        {"nested too deep", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "Ошибка парсинга JSON", "failed to parse JSON: nested deeper", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir_);
        fs::remove(tmp_ / "tested");
        fs::create_directories(dir_);
        spit(file("p1_config.json"), old);
        const auto outcome = save("p1", c.text);
        EXPECT_EQ(outcome.message, c.message);
        // Must be an ASSERT, as the next line dereferences the optional.
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->message.starts_with(c.error)) << outcome.error->message;
        EXPECT_EQ(tested().size(), c.tested ? 1u : 0u);
        EXPECT_EQ(slurp(file("p1_config.json")), old);
        EXPECT_FALSE(fs::exists(file("test_p1_config.json")));
        EXPECT_FALSE(fs::exists(routingFile()));
        EXPECT_EQ(restarts_, 0);
    }
}

TEST_F(ProxyConfigDirectory, FailedRenameKeepsTheTarget) {
    // The document passes its test here and only the rename fails. The test_ file must then be
    // removed, with routing and restart left undone.
    fs::create_directories(file("p1_config.json/keep"));  // a directory cannot be replaced by a file
    const auto outcome = save("p1", kPanelDocument);
    EXPECT_EQ(outcome.message, "Ошибка переименования файла");
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(fs::is_directory(file("p1_config.json/keep")));
    EXPECT_FALSE(fs::exists(file("test_p1_config.json")));
    EXPECT_FALSE(fs::exists(routingFile()));
    EXPECT_EQ(restarts_, 0);
}

// Routing is updated after the rename, so a failure there leaves the new document in place, with
// an error and no restart. The message tells which path was taken; an empty "balancers" array is
// enough for the balancer one.
TEST_F(ProxyConfigDirectory, RoutingFailureAfterTheDocumentIsStored) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {kPanelDocument, "Ошибка обновления маршрутизации"},
        {R"({"inbounds":[{"tag":"p1"}],"routing":{"balancers":[]}})", "Ошибка сохранения маршрутизации балансера"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(message);
        fs::remove_all(dir_);
        // Creates dir_ too, and puts a directory where the routing file belongs, so that reading
        // it fails.
        fs::create_directories(routingFile());
        const auto outcome = save("p1", text);
        EXPECT_EQ(outcome.message, message);
        EXPECT_TRUE(outcome.error);
        EXPECT_TRUE(fs::exists(file("p1_config.json")));
        EXPECT_EQ(restarts_, 0);
    }
}

// Only the first inbound is looked at: with an empty tag first, the "p2" behind it is ignored.
// Wrong types are not errors; the document is stored and no rule is added. The directory is not
// wiped between texts, since each save overwrites the last.
TEST_F(ProxyConfigDirectory, DocumentsWithoutATaggedInboundLeaveRoutingAlone) {
    const std::vector<const char*> texts = {
        R"({"outbounds":[]})",
        R"({"inbounds":[]})",
        R"({"inbounds":{"tag":"p1"}})",
        R"({"inbounds":[{"tag":""},{"tag":"p2"}]})",
        R"({"inbounds":[{"tag":7}]})",
        R"({"inbounds":["p1"]})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto outcome = save("p1", text);
        EXPECT_FALSE(outcome.error) << outcome.message;
        EXPECT_EQ(slurp(file("p1_config.json")), indented(text));
        EXPECT_FALSE(fs::exists(routingFile()));
    }
}

TEST_F(ProxyConfigDirectory, DirectoryThatCannotBeMade) {
    // A regular file named "etc" blocks the path etc/xray, for root as well.
    spit(tmp_ / "etc", "a file");
    const auto outcome = save("p1", kPanelDocument);
    EXPECT_EQ(outcome.message, "Ошибка создания директории");
    EXPECT_TRUE(outcome.error);
}

TEST_F(ProxyConfigDirectory, Listings) {
    // Dereferences without a check, so a caller should have asserted success first. The call just
    // below has not, and passes only if an absent directory is a success with no entries.
    auto names = [](const zv::Result<std::vector<zv::proxy::ProxyConfigInfo>>& configs) {
        std::vector<std::string> out;
        for (const auto& config : *configs) out.push_back(config.name);
        return out;
    };
    EXPECT_EQ(names(directory_.listConfigs(false)), std::vector<std::string>{});  // no directory yet

    fs::create_directories(dir_);
    // The plain listing takes names ending in _config.json and cuts that ending, so "_config.json"
    // gives an empty name. The test_ files and other endings are left out.
    for (const char* name : {"b_config.json", "a_config.json", "a.json", "test_a_config.json", "test_x.json",
                             "routing_config.json", "notes.txt", "c.json.bak", "_config.json", "x_config.json.tmp"}) {
        spit(file(name), std::string("{ \"file\": \"") + name + "\" }");
    }
    fs::create_directories(file("dir_config.json"));  // unreadable: skipped

    const auto plain = directory_.listConfigs(false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(names(plain), (std::vector<std::string>{"", "a", "b", "routing"}));
    // Index 1, because the empty name sorts first.
    EXPECT_EQ((*plain)[1].json, "{ \"file\": \"a_config.json\" }");  // content unchanged

    const auto extended = directory_.listConfigs(true);
    ASSERT_TRUE(extended);
    // The extended listing adds plain .json files, so "a" appears twice: a.json comes before
    // a_config.json, as '.' sorts before '_'.
    EXPECT_EQ(names(extended), (std::vector<std::string>{"", "a", "a", "b", "routing"}));
    EXPECT_EQ((*extended)[1].json, "{ \"file\": \"a.json\" }");
    EXPECT_EQ((*extended)[2].json, "{ \"file\": \"a_config.json\" }");
}

}  // namespace
