/*
 * Tests the router's RCI client, which does its requests by running curl. The first two tests
 * compare the JSON bodies and the curl arguments as plain values. The others put a script named
 * curl on PATH: a test sets its answer, runs one client call to its end through runAlone, then
 * checks the result and the arguments the script recorded.
 */
#include "common/asio.h"

#include "router/rci.h"
#include "support/programs_on_path.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using zv::testing::runAlone;

TEST(Rci, RequestBodies) {
    using zv::router::rciCommandsBody;
    EXPECT_EQ(rciCommandsBody({"A", "B"}), R"([{"parse":"A"},{"parse":"B"}])");
    EXPECT_EQ(rciCommandsBody({}), "null");
    EXPECT_EQ(rciCommandsBody({R"(interface Proxy0 description "my \ proxy")"}),
              R"([{"parse":"interface Proxy0 description \"my \\ proxy\""}])");
    EXPECT_EQ(zv::router::rciCommandBody("no ip policy <a&b>"), R"({"parse":"no ip policy \u003ca\u0026b\u003e"})");
    EXPECT_EQ(zv::router::rciSaveBody(), R"({"system":{"configuration":{"save":true}}})");
}

TEST(Rci, PostCommandLine) {
    EXPECT_EQ(zv::router::rciPostArguments("[1]"),
              (std::vector<std::string>{"-kfsS", "--connect-timeout", "5", "--max-time", "15", "-X", "POST", "-H",
                                        "Content-Type: application/json", "--data", "[1]", "http://localhost:79/rci/"}));
}

// A curl stand-in on PATH: records its arguments (NUL-separated, one run per file
// line-up) and answers with a prepared output and exit status.
class FakeCurl : public ::testing::Test {
protected:
    void SetUp() override {
        // The script opens its argument file with >, so each run replaces the record of the one
        // before. The output and status files are read at run time, which lets a test change the
        // answer without installing the script again.
        programs_.install("curl", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + (dir_ / "args") + "'\n"
                                  "cat '" + (dir_ / "output") + "'\n"
                                  "exit $(cat '" + (dir_ / "status") + "')\n");
    }

    // Has to be called before the first run, and the answer then holds for later runs until it is
    // replaced. Both streams are temporaries that close at the end of their statement, so the
    // files are complete before the script reads them.
    void answer(const std::string& output, int status) {
        std::ofstream(dir_ / "output") << output;
        std::ofstream(dir_ / "status") << status;
    }

    // NUL as the separator keeps arguments with spaces or line breaks in one piece. The script
    // also writes one after the last argument, which ends it without adding an empty entry.
    std::vector<std::string> lastArguments() {
        std::ifstream in(dir_ / "args");
        std::vector<std::string> args;
        std::string arg;
        while (std::getline(in, arg, '\0')) args.push_back(arg);
        return args;
    }

    // Must be declared before programs_, whose initialiser uses its path; it is also destroyed
    // after it.
    zv::testing::TempDir dir_;
    zv::testing::ProgramsOnPath programs_{dir_.path()};
};

TEST_F(FakeCurl, CommandsTravelAsOneArgumentEach) {
    answer("", 0);
    // The quotes, semicolon and $(x) would be split or expanded by a shell, so finding them
    // unchanged shows that the body reached curl as a single argument.
    const std::vector<std::string> commands{R"x(interface Proxy0 description "a b; $(x)")x", "interface Proxy0 up"};
    const auto result = runAlone([&] { return zv::router::executeRCICommands(commands); });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(lastArguments(), zv::router::rciPostArguments(zv::router::rciCommandsBody(commands)));
}

TEST_F(FakeCurl, FailuresEmbedCurlsErrorAndOutput) {
    answer("curl: (22) The requested URL returned error: 400\n", 22);
    const auto commands = runAlone([] { return zv::router::executeRCICommands({"x"}); });
    ASSERT_FALSE(commands);
    // The output goes into the message unchanged, so its final line break stands before the
    // closing bracket.
    EXPECT_EQ(commands.error().message,
              "failed to execute RCI commands: exit status 22 (output: curl: (22) The requested URL returned error: 400\n)");

    const auto save = runAlone([] { return zv::router::saveRCIConfiguration(); });
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().message,
              "failed to save configuration: exit status 22 (output: curl: (22) The requested URL returned error: 400\n)");
    EXPECT_EQ(lastArguments(), zv::router::rciPostArguments(zv::router::rciSaveBody()));

    // A single command hands back output and error side by side, and its error is the bare exit
    // status without the prefix or output seen above.
    const auto single = runAlone([] { return zv::router::executeRCICommand("no ip policy P"); });
    EXPECT_EQ(single.output, "curl: (22) The requested URL returned error: 400\n");
    ASSERT_TRUE(single.error);
    EXPECT_EQ(single.error->message, "exit status 22");
    EXPECT_EQ(lastArguments(), zv::router::rciPostArguments(R"({"parse":"no ip policy P"})"));
}

TEST_F(FakeCurl, SessionCheckWantsAJsonObject) {
    struct Case {
        std::string output;
        int status;
        std::string error;  // prefix; empty: success
    };
    // Covers a run that fails, where the exit status is reported, and runs that succeed with a
    // body that is not an object. An empty object passes, but null and an array do not, although
    // both are valid JSON.
    const Case cases[] = {
        {R"({"hostname":"r"})", 0, ""},
        {"{}", 0, ""},
        {"curl: (7) Failed to connect\n", 7, "RCI session check failed: exit status 7"},
        {"<html>", 0, "invalid RCI response: "},
        {"", 0, "invalid RCI response: "},
        {"null", 0, "invalid RCI response: "},
        {"[]", 0, "invalid RCI response: "},
    };
    for (const auto& c : cases) {
        answer(c.output, c.status);
        const auto result = runAlone([] { return zv::router::checkRCISession(); });
        EXPECT_EQ(lastArguments(), (std::vector<std::string>{"-kfsS", "--connect-timeout", "5", "--max-time", "15", "-X", "GET",
                                                            "http://localhost:79/rci/show/system/"}));
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.output << ": " << result.error().message;
            continue;
        }
        ASSERT_FALSE(result) << c.output;
        // rfind with position 0 can match at the start alone, so this is a prefix test; the rest
        // of the message is left open.
        EXPECT_EQ(result.error().message.rfind(c.error, 0), 0u) << result.error().message;
    }
}

TEST_F(FakeCurl, ReadReturnsOutputOrTheRunsError) {
    answer(R"({"Proxy0":{}})", 0);
    const auto read = runAlone([] { return zv::router::readRci("show/interface/"); });
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, R"({"Proxy0":{}})");
    // A read passes no -X option, unlike the session check, which names GET explicitly.
    EXPECT_EQ(lastArguments(), (std::vector<std::string>{"-kfsS", "--connect-timeout", "5", "--max-time", "15",
                                                     "http://localhost:79/rci/show/interface/"}));

    answer("", 7);
    const auto failed = runAlone([] { return zv::router::readRci("show/interface/"); });
    ASSERT_FALSE(failed);
    // Exit status 7 with no output leaves the status as the whole message, with no prefix added.
    EXPECT_EQ(failed.error().message, "exit status 7");
}

}  // namespace
