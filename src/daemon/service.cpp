#include "daemon/service.h"

#include "common/commands.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zv::daemon {

namespace {

// A script that hangs would otherwise hold its request (and a connection slot) for
// good; a real start or stop finishes well within this.
constexpr std::chrono::milliseconds kScriptTimeLimit{60'000};

constexpr std::chrono::seconds kStartCheckDelay{2};

bool startReported(const std::string& output) {
    return output.find("done") != std::string::npos || output.find("already running") != std::string::npos;
}

}  // namespace

Task<CommandResult> runInitScript(std::string argument) {
    std::vector<std::string> args{std::move(argument)};
    co_return co_await executeServiceCommand(kInitScriptPath, std::move(args), kScriptTimeLimit);
}

Task<Result<std::string>> getServiceStatus() {
    const auto result = co_await runInitScript("status");
    if (result.output.find("alive") != std::string::npos) co_return std::string("alive");
    // A failed run that still printed something is a plain "dead"; only silence
    // leaves the state unknown.
    if (result.error && result.output.empty()) co_return std::unexpected(*result.error);
    co_return std::string("dead");
}

Task<StartOutcome> startAndConfirm() {
    const auto start = co_await runInitScript("start");
    if (!startReported(start.output)) co_return StartOutcome{false, start.output, ""};
    co_await sleepFor(kStartCheckDelay);
    auto state = co_await getServiceStatus();
    std::string finalState = state ? *state : std::string("dead");
    co_return StartOutcome{true, start.output, std::move(finalState)};
}

Task<RestartOutcome> restartServiceProperly() {
    co_await runInitScript("stop");
    const auto started = co_await startAndConfirm();
    if (!started.startReported) {
        co_return RestartOutcome{false, "Служба не запустилась", "Вывод команды start: " + started.startOutput};
    }
    if (started.finalState == "alive") {
        co_return RestartOutcome{true, "Служба перезапущена", "Статус: " + started.finalState};
    }
    co_return RestartOutcome{false, "Служба не запустилась", "Финальный статус: " + started.finalState};
}

Result<std::vector<SystemInterface>> getSystemInterfaces() {
    // Every interface in index order, with or without a link-layer address (tun devices
    // have none, so the getifaddrs link entries would miss them).
    struct if_nameindex* names = ::if_nameindex();
    if (!names) return fail(std::string("failed to list network interfaces: ") + std::strerror(errno));
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        const int error = errno;
        ::if_freenameindex(names);
        return fail(std::string("socket: ") + std::strerror(error));
    }
    std::vector<SystemInterface> interfaces;
    for (const struct if_nameindex* entry = names; entry->if_index != 0 && entry->if_name; ++entry) {
        ifreq request{};
        std::strncpy(request.ifr_name, entry->if_name, IFNAMSIZ - 1);
        if (::ioctl(probe, SIOCGIFFLAGS, &request) != 0) continue;  // gone meanwhile
        if (!(request.ifr_flags & IFF_UP) || (request.ifr_flags & IFF_LOOPBACK)) continue;
        interfaces.push_back(SystemInterface{entry->if_name, entry->if_name});
    }
    ::close(probe);
    ::if_freenameindex(names);
    return interfaces;
}

}  // namespace zv::daemon
