/*
 * Controls the Xray service through its init script, and finds out about it by running programs
 * whose output the parsers in xray_outputs read. Start, stop and restart do not rely on the
 * script's result alone: after a pause they ask for the process state and compare it with the
 * wanted one. Restarts can also run detached; a shared counter tracks those in flight, and one
 * listener hears the outcome once the last has finished. Installation chains package steps and
 * ends by looking for a working binary.
 */
#include "proxy/xray_service.h"

#include "common/commands.h"
#include "common/text.h"
#include "proxy/config_store.h"
#include "proxy/xray_outputs.h"
#include "router/rci.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace zv::proxy {

namespace {

using std::chrono::milliseconds;

// Bounds against programs that never end (README, "Outside programs and their limits");
// each is far above a normal run, so that a hung program frees its request instead of
// holding it for good.
constexpr milliseconds kQueryTimeLimit{30'000};
constexpr milliseconds kInitScriptTimeLimit{60'000};
// Fifteen minutes, 900,000 ms, for each opkg call on its own, so an installation with its two
// calls may take longer.
constexpr milliseconds kPackageTimeLimit{15 * 60'000};

constexpr std::chrono::seconds kConfirmDelay{2};
constexpr std::chrono::seconds kPackageStepDelay{1};

constexpr const char* kComponentsPath = "show/version/ndw/components/";

Task<CommandResult> query(std::string program, std::vector<std::string> args) {
    co_return co_await executeCommand(std::move(program), std::move(args), kQueryTimeLimit);
}

Task<std::optional<Error>> runInitScript(std::string action) {
    std::vector<std::string> args{std::move(action)};
    const auto result = co_await executeServiceCommand(kXrayInitScript, std::move(args), kInitScriptTimeLimit);
    co_return result.error;
}

Task<bool> runOpkg(std::vector<std::string> args) {
    const auto result = co_await executeServiceCommand("opkg", std::move(args), kPackageTimeLimit);
    co_return !result.error;
}

Task<std::optional<std::string>> versionOf(std::string program) {
    std::vector<std::string> args{"-version"};
    const auto result = co_await query(std::move(program), std::move(args));
    // A program that cannot be run and one that prints something else both count as having no
    // version.
    if (result.error) co_return std::nullopt;
    co_return xrayVersionFromOutput(result.output);
}

Task<Result<void>> confirmState(const char* wanted, const char* failure) {
    // The pause gives the process time to come up or go away before it is looked for; without it
    // the check could still see the earlier state.
    co_await sleepFor(kConfirmDelay);
    const std::string state = co_await proxyStatus();
    if (state != wanted) co_return fail(failure);
    co_return Result<void>{};
}

// Background restarts that were requested and have not finished. Direct calls of proxyRestart are
// not counted.
int restartsRunning = 0;
std::function<void(bool, std::string)> restartListener;

Task<void> restartAndTell() {
    auto outcome = co_await proxyRestart();
    // Only the last restart in flight tells: its outcome is the state the changes left.
    if (--restartsRunning == 0 && restartListener) {
        // With two restarts in flight, the first to finish lowers the counter from 2 to 1 and
        // stays silent; the second reaches 0 and reports "alive" or its error text.
        restartListener(outcome.has_value(), outcome ? std::string("alive") : outcome.error().message);
    }
}

}  // namespace

Task<XrayInstallation> proxyInstalled() {
    // The fixed path, then the search path, then wherever `which` points.
    std::string program = kXrayBinary;
    // Being installed means answering with a version, so a file that exists but does not run is
    // not enough. The name is moved into each call and must be assigned again before the next try.
    auto version = co_await versionOf(std::move(program));
    if (!version) {
        program = "xray";
        version = co_await versionOf(std::move(program));
    }
    if (!version) {
        std::vector<std::string> whichArgs{"xray"};
        const auto which = co_await query("which", std::move(whichArgs));
        // A failed `which` leaves the name empty, and the third try is then skipped.
        program = which.error ? std::string() : std::string(trimSpace(which.output));
        if (!program.empty()) version = co_await versionOf(std::move(program));
    }
    if (!version) co_return XrayInstallation{};
    co_return XrayInstallation{true, std::move(*version)};
}

Task<std::string> proxyStatus() {
    std::vector<std::string> args{"xray"};
    const auto result = co_await query("pidof", std::move(args));
    // An error from pidof counts as "stopped", so callers see just these two states.
    co_return (!result.error && pidofFoundProcess(result.output)) ? "alive" : "stopped";
}

Task<Result<void>> proxyStart() {
    // The result of this stop is ignored on purpose: with nothing running it may fail, and the
    // start should go ahead all the same.
    [[maybe_unused]] auto stopped = co_await runInitScript("stop");
    // An error from the script returns at once; the process state is checked only after the script
    // has succeeded.
    if (auto error = co_await runInitScript("start")) co_return std::unexpected(*error);
    co_return co_await confirmState("alive", "service did not start");
}

Task<Result<void>> proxyStop() {
    if (auto error = co_await runInitScript("stop")) co_return std::unexpected(*error);
    co_return co_await confirmState("stopped", "service did not stop");
}

Task<Result<void>> proxyRestart() {
    if (auto error = co_await runInitScript("restart")) co_return std::unexpected(*error);
    co_return co_await confirmState("alive", "service did not restart");
}

void restartProxyInBackground() {
    ++restartsRunning;  // counted before the first wait, so the caller sees it running
    spawnDetached(restartAndTell());
}

bool backgroundRestartRunning() { return restartsRunning > 0; }

void setBackgroundRestartListener(std::function<void(bool alive, std::string text)> listener) {
    // There is one listener, and a new one replaces the last. It is looked up when a restart
    // finishes, so it also hears of restarts already under way; an empty function turns the
    // reports off.
    restartListener = std::move(listener);
}

Task<InstallOutcome> installProxy() {
    std::vector<std::string> update{"update"};
    // The number names the step that failed: 1 for the package list update, 2 for the install, 3
    // when no working binary is found afterwards. Success carries 0.
    if (!co_await runOpkg(std::move(update))) co_return InstallOutcome{false, 1};
    co_await sleepFor(kPackageStepDelay);
    std::vector<std::string> install{"install", "xray"};
    if (!co_await runOpkg(std::move(install))) co_return InstallOutcome{false, 2};
    co_await sleepFor(kPackageStepDelay);
    const auto found = co_await proxyInstalled();
    co_return found.installed ? InstallOutcome{true, 0} : InstallOutcome{false, 3};
}

Task<bool> checkProxyComponent() {
    const auto components = co_await router::readRci(kComponentsPath);
    // An unreadable component list gives false, the same answer as a list without the proxy
    // client.
    co_return components && componentsIncludeProxy(*components);
}

Task<SpaceCheck> checkAvailableSpace() {
    std::vector<std::string> args{"-m", "/opt"};
    const auto result = co_await query("df", std::move(args));
    // A failed df gives the default SpaceCheck, as unreadable output does in freeSpaceFromDf.
    if (result.error) co_return SpaceCheck{};
    co_return freeSpaceFromDf(result.output);
}

}  // namespace zv::proxy
