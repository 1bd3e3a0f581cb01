/*
 * Runs the whole latency measurement against scripted `curl` and `ip` programs. The proxy name
 * leads through the interface listing to an address, the address to a device, and the test
 * addresses are then requested through that device until one gives a usable time. Files in a
 * temporary directory carry the scenario to the scripts and bring the logged calls back.
 */
#include "proxy/latency.h"

#include "build_settings.h"
#include "support/programs_on_path.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using zv::testing::runAlone;

// curl and ip stand-ins on PATH: the RCI listing has "alpha" on 10.77.0.1, which
// `ip addr show` puts on t2s0; each test address answers with the next line of
// `answers` ("<exit status> <output>") and leaves its arguments in `calls`.
class ProxyLatencyCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The listing also has a "prompt" member that is a plain string, so the search must cope
        // with members that are not interface objects.
        zv::testing::spit(dir_ / "listing",
                          R"json({"Proxy0":{"description":"xRay-alpha","address":"10.77.0.1"},"prompt":"(config)"})json");
        zv::testing::spit(dir_ / "addr", "4: t2s0@t2s0w: <UP>\n    inet 10.77.0.1/32 scope global t2s0\n");
        script("curl", "case \"$*\" in *localhost:79/rci/show/interface/*) cat '" + (dir_ / "listing") + "'; exit 0;; esac\n"
                       "echo \"$*\" >> '" + (dir_ / "calls") + "'\n"
                       "n=$(wc -l < '" + (dir_ / "calls") + "')\n"
                       "line=$(sed -n \"${n}p\" '" + (dir_ / "answers") + "')\n"
                       "printf '%s' \"${line#* }\"\n"
                       "exit \"${line%% *}\"\n");
        script("ip", "cat '" + (dir_ / "addr") + "'\n");
    }

    void script(const std::string& name, const std::string& body) { programs_.install(name, body); }

    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        std::istringstream in(zv::testing::slurp(dir_ / "calls"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The order of these two members matters: `programs_` is built from the path of `dir_`, and
    // being declared later it is destroyed first.
    zv::testing::TempDir dir_;
    zv::testing::ProgramsOnPath programs_{dir_.path()};
};

TEST_F(ProxyLatencyCommands, FirstAddressWithATimeAnswers) {
    struct Case {
        const char* what;
        const char* answers;
        std::int64_t ms;      // or
        const char* error;
        std::size_t tried;
    };
    const Case cases[] = {
        {"first answers", "0 204 0.0425\n", 42, nullptr, 1},
        {"a redirect, then 204", "0 302 0.010\n0 204 0.020\n", 20, nullptr, 2},
        {"under a millisecond counts as nothing", "0 204 0.0009\n0 200 0.003\n", 3, nullptr, 2},
        {"curl failing goes on", "28 000 5.000\n7 000 0.000\n0 200 0.120\n", 120, nullptr, 3},
        {"none answers", "28 000 5.000\n0 500 0.01\n0 garbage\n0 204 0.0001\n", 0, "all test URLs failed", 4},
    };
    for (const auto& c : cases) {
        // The script picks its answer by the number of lines in `calls`; a line left from the
        // previous case would make this one start at its second answer.
        fs::remove(dir_ / "calls");
        zv::testing::spit(dir_ / "answers", c.answers);
        const auto ms = runAlone([] { return zv::proxy::measureProxyPing("alpha"); });
        if (c.error) {
            ASSERT_FALSE(ms) << c.what;
            EXPECT_EQ(ms.error().message, c.error) << c.what;
        } else {
            ASSERT_TRUE(ms) << c.what << ": " << ms.error().message;
            EXPECT_EQ(*ms, c.ms) << c.what;
        }
        const auto made = calls();
        // A wrong count stops here, before the loop uses it as an index into the list of test
        // addresses.
        ASSERT_EQ(made.size(), c.tried) << c.what;
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i], std::string("-s -o /dev/null -w %{http_code} %{time_starttransfer} --interface t2s0 "
                                           "--connect-timeout 3 --max-time 5 ") +
                                   zv::settings::kLatencyTestUrls[i])
                << c.what;
        }
    }
}

TEST_F(ProxyLatencyCommands, InterfaceMissing) {
    const auto ms = runAlone([] { return zv::proxy::measureProxyPing("beta"); });
    ASSERT_FALSE(ms);
    EXPECT_EQ(ms.error().message, "failed to get proxy details: proxy interface not found");
    // The script reads the listing anew on each request, so rewriting the file is enough to change
    // the reply.
    zv::testing::spit(dir_ / "listing", "[]");
    const auto broken = runAlone([] { return zv::proxy::measureProxyPing("alpha"); });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "failed to get proxy details: invalid interface listing: array");
    // Both failures come before any test address is requested. Listing requests are not logged, so
    // the log stays empty.
    EXPECT_TRUE(calls().empty());
}

}  // namespace
