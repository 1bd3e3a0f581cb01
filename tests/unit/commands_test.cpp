/*
 * Starts real processes through executeCommand and checks their output, error texts, time limits
 * and independence from each other. The calls are coroutines on the shared zv::ioContext and make
 * progress only while runLoop drives it. The helpers run and shell spawn one command, drive the
 * loop to its end and return the result; tests that need several commands at once spawn them first
 * and then call runLoop once.
 */
#include "common/asio.h"

#include "common/commands.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the loop until every spawned coroutine is done.
void runLoop() {
    // A context that ran out of work stays stopped, and run() on it returns at once; without the
    // restart only the first command of the process would be carried out.
    zv::ioContext().restart();
    zv::ioContext().run();
}

// The coroutine refers to the parameters and to result by reference. That holds because runLoop
// returns only when the coroutine has ended, while they are still alive. The detached token drops
// exceptions, so a throw would show up only as a result left at its defaults.
zv::CommandResult run(std::string name, std::vector<std::string> args,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    zv::CommandResult result;
    boost::asio::co_spawn(
        zv::ioContext(),
        [&]() -> zv::Task<void> { result = co_await zv::executeCommand(name, args, limit); },
        boost::asio::detached);
    runLoop();
    return result;
}

zv::CommandResult shell(const std::string& script, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    return run("sh", {"-c", script}, limit);
}

// A text for "no error" too, so that a comparison with an expected message fails readably instead
// of reading an empty optional.
std::string errorText(const zv::CommandResult& result) { return result.error ? result.error->message : "<none>"; }

// Gone, or a zombie waiting for its new parent to collect it.
bool processEnded(pid_t pid) {
    // A killed process takes a moment to disappear, so its state is polled for about a second: 100
    // rounds of 10 ms.
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // The command name stands in parentheses and may hold blanks or ")" itself, so the last
        // ")" is taken. The state letter comes two places after it: in "12 (sh) Z 1" the ")" is at
        // 6 and the "Z" at 8.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Commands, StdoutAndStderrShareOneBufferInWriteOrder) {
    const auto result = shell("echo one; echo two >&2; echo three; echo four >&2");
    EXPECT_FALSE(result.error) << errorText(result);
    EXPECT_EQ(result.output, "one\ntwo\nthree\nfour\n");
}

TEST(Commands, ArgumentsPassVerbatimWithoutShellExpansion) {
    // A shell would expand $HOME and * and strip the quotes. printf repeats its format for each
    // argument, so the final "||" shows that the empty one arrived as well.
    const auto result = run("printf", {"%s|", "a b", "$HOME", "\"q\"", "*", ""});
    EXPECT_FALSE(result.error) << errorText(result);
    EXPECT_EQ(result.output, "a b|$HOME|\"q\"|*||");
}

TEST(Commands, FailuresAreReportedWithTheirOutput) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string error;
        std::string output;
    };
    // The rows cover a non-zero exit, death by a signal and programs that cannot be started. A
    // bare name is searched for in $PATH, while one with a slash is started directly, hence the
    // two wordings. What was written before the failure is kept.
    const Case cases[] = {
        {"sh", {"-c", "echo partial; exit 3"}, "exit status 3", "partial\n"},
        {"sh", {"-c", "echo before; kill -KILL $$"}, "signal: killed", "before\n"},
        {"sh", {"-c", "kill -TERM $$"}, "signal: terminated", ""},
        {"sh", {"-c", "kill -SEGV $$"}, "signal: segmentation fault", ""},
        {"zv-no-such-program", {}, "exec: \"zv-no-such-program\": executable file not found in $PATH", ""},
        {"/nonexistent/zv-prog", {}, "fork/exec /nonexistent/zv-prog: No such file or directory", ""},
        {"/dev/null", {}, "fork/exec /dev/null: Permission denied", ""},
    };
    for (const auto& c : cases) {
        const auto result = run(c.name, c.args);
        EXPECT_EQ(errorText(result), c.error) << c.name << " " << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(result.output, c.output) << c.name;
    }
}

TEST(Commands, StdinIsTheNullDevice) {
    const auto started = Clock::now();
    // Without arguments cat reads stdin to its end: the null device ends at once, while an open
    // terminal or pipe would keep it waiting.
    const auto result = run("cat", {});
    EXPECT_FALSE(result.error) << errorText(result);
    EXPECT_EQ(result.output, "");
    EXPECT_LT(Clock::now() - started, 2s);
}

TEST(Commands, GrandchildHoldingTheOutputDoesNotHoldTheCaller) {
    const auto started = Clock::now();
    // The background sleep inherits the output, so waiting for end of file would take 30 s; the
    // result has to come when sh itself exits. The script prints the sleep's pid for the checks
    // below.
    const auto result = shell("sleep 30 & echo $!");
    const auto elapsed = Clock::now() - started;
    EXPECT_FALSE(result.error) << errorText(result);
    EXPECT_LT(elapsed, 3s);
    const pid_t daemon = std::atoi(result.output.c_str());
    // atoi gives 0 for text without a number, and kill with pid 0 would signal the test's own
    // process group.
    ASSERT_GT(daemon, 0) << result.output;
    // It was left running on purpose (a daemon started by an init script).
    EXPECT_EQ(::kill(daemon, 0), 0);
    ::kill(daemon, SIGKILL);
}

TEST(Commands, TimeLimitKillsTheWholeGroup) {
    const auto started = Clock::now();
    // When the 300 ms run out, sh is waiting for the second sleep and the first runs in the
    // background. Killing sh alone would leave both sleeps running.
    const auto result = shell("sleep 30 & echo $!; sleep 30; echo not reached", 300ms);
    const auto elapsed = Clock::now() - started;
    EXPECT_EQ(errorText(result), "killed after the time limit of 300 ms");
    EXPECT_TRUE(result.timedOut);
    EXPECT_LT(elapsed, 3s);
    // Output from before the kill is kept, which is how the pid gets here.
    const pid_t grandchild = std::atoi(result.output.c_str());
    ASSERT_GT(grandchild, 0) << result.output;
    EXPECT_EQ(result.output.find("not reached"), std::string::npos);
    EXPECT_TRUE(processEnded(grandchild));
}

TEST(Commands, OutputIsCappedWhileTheChildRunsToItsEnd) {
    // The child must not block on a full pipe once the cap is reached.
    const auto result = run("head", {"-c", std::to_string(zv::kCommandOutputLimit + 1000000), "/dev/zero"});
    // No error means that head wrote everything, 1000000 bytes past the cap; had the pipe been
    // closed at the cap, SIGPIPE would have ended it.
    EXPECT_FALSE(result.error) << errorText(result);
    EXPECT_EQ(result.output.size(), zv::kCommandOutputLimit);
}

TEST(Commands, ConcurrentCommandsDoNotWaitForEachOther) {
    std::vector<std::string> finished;
    // The coroutine copies tag and script, because start returns before the loop runs; finished is
    // taken by reference and outlives runLoop.
    auto start = [&](std::string tag, std::string script) {
        boost::asio::co_spawn(
            zv::ioContext(),
            [&finished, tag, script]() -> zv::Task<void> {
                std::vector<std::string> args{"-c", script};
                const auto result = co_await zv::executeCommand("sh", std::move(args));
                finished.push_back(tag + "=" + result.output);
            },
            boost::asio::detached);
    };
    const auto started = Clock::now();
    // Started first and finished last, so its place at the end of the list shows that the quick
    // ones did not queue behind it.
    start("slow", "sleep 1.5; echo slow");
    for (int i = 0; i < 8; ++i) start("q" + std::to_string(i), "sleep 0.3; echo " + std::to_string(i));
    runLoop();
    const auto elapsed = Clock::now() - started;

    ASSERT_EQ(finished.size(), 9u);
    EXPECT_EQ(finished.back(), "slow=slow\n");
    for (int i = 0; i < 8; ++i) {
        // The quick ones may end in any order, so each is searched for instead of being expected
        // at a position.
        EXPECT_NE(std::find(finished.begin(), finished.end(), "q" + std::to_string(i) + "=" + std::to_string(i) + "\n"),
                  finished.end());
    }
    EXPECT_LT(elapsed, 3s);  // run one after another they would need 3.9 s
}

TEST(Commands, ChildInheritsNoPipesOrSocketsOfTheServer) {
    // Port 0 lets the system pick a free one. The listener only has to be open while the commands
    // start.
    boost::asio::ip::tcp::acceptor listener(zv::ioContext(), {boost::asio::ip::make_address("127.0.0.1"), 0});
    int inherited[2];  // as if handed down to the server without close-on-exec
    ASSERT_EQ(::pipe(inherited), 0);
    std::string listing;
    boost::asio::co_spawn(
        zv::ioContext(),
        []() -> zv::Task<void> {
            std::vector<std::string> args{"0.5"};
            co_await zv::executeCommand("sleep", std::move(args));  // its pipe is open meanwhile
        },
        boost::asio::detached);
    // Spawned after the sleep, so that another command's pipe is among the descriptors that could
    // be passed on.
    boost::asio::co_spawn(
        zv::ioContext(),
        [&]() -> zv::Task<void> {
            // Prints the targets of the shell's descriptors above 2, leaving out the standard
            // ones, which may be a pipe by design. The closing true keeps the loop's last test
            // from deciding the exit status.
            std::vector<std::string> args{"-c",
                                          "for f in /proc/$$/fd/*; do n=${f##*/}; [ $n -gt 2 ] && readlink $f; done; true"};
            const auto result = co_await zv::executeCommand("sh", std::move(args));
            listing = result.output;
        },
        boost::asio::detached);
    runLoop();
    ::close(inherited[0]);
    ::close(inherited[1]);
    EXPECT_EQ(listing.find("pipe:"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

TEST(Commands, ServiceCommandBehavesTheSame) {
    zv::CommandResult result;
    boost::asio::co_spawn(
        zv::ioContext(),
        [&]() -> zv::Task<void> {
            // One script shows both traits: stderr lands in the same buffer in order, and a
            // non-zero exit is reported without losing the output.
            std::vector<std::string> args{"-c", "echo out; echo err >&2; exit 1"};
            result = co_await zv::executeServiceCommand("sh", std::move(args));
        },
        boost::asio::detached);
    runLoop();
    EXPECT_EQ(result.output, "out\nerr\n");
    EXPECT_EQ(errorText(result), "exit status 1");
}

}  // namespace
