#pragma once
// Control of the routing daemon through its init script: status, restart with
// one confirmation check, and the list of usable network interfaces.
#include "common/async.h"
#include "common/commands.h"
#include "common/error.h"

#include <string>
#include <vector>

namespace zv::daemon {

inline constexpr const char* kInitScriptPath = "/opt/etc/init.d/S99zvcore";

struct RestartOutcome {
    bool success;
    std::string message;
    std::string details;
};

// One run of the init script with a single argument ("status", "start" or "stop").
zv::Task<zv::CommandResult> runInitScript(std::string argument);

// "alive" or "dead"; an error only when the script could not be run and said nothing.
zv::Task<zv::Result<std::string>> getServiceStatus();

struct StartOutcome {
    bool startReported;       // the start output said "done" or "already running"
    std::string startOutput;
    std::string finalState;   // state two seconds later; empty when the start failed
};

// Start, and when the script reports success, one status check two seconds later.
zv::Task<StartOutcome> startAndConfirm();

// Stop, start, and one status check two seconds after a start that reported success.
zv::Task<RestartOutcome> restartServiceProperly();

struct SystemInterface {
    std::string id;
    std::string description;
};

// Interfaces that are up and not loopback, in the kernel's order.
zv::Result<std::vector<SystemInterface>> getSystemInterfaces();

}  // namespace zv::daemon
