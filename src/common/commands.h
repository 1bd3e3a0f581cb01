#pragma once
// Running outside programs without a shell and without blocking the loop.
#include "common/async.h"
#include "common/error.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zv {

struct CommandResult {
    std::string output;          // standard output and standard error together, in write order
    std::optional<Error> error;  // cannot start, "exit status N", "signal: <name>" or the time limit
    bool timedOut = false;       // killed at its time limit: "killed after the time limit of N s"
};

// Captured output beyond this is dropped (the child still runs to its end).
inline constexpr std::size_t kCommandOutputLimit = 16u << 20;

// Starts `name` (looked up on PATH when it has no slash) with `args`, in a process
// group of its own, stdin from /dev/null. Completes when the child has ended and its
// output is read. A grandchild that keeps the output open (a daemon started by an
// init script) holds the caller only briefly after the child itself has ended.
// `timeLimit` kills the whole process group when it elapses; every program the panel
// runs gets one (README, "Outside programs and their limits").
// Must be awaited on zv::ioContext().
// (Overloads rather than a default argument: a default of class type in a coroutine's
// declaration is a temporary inside every caller's co_await, which GCC 12 mishandles.)
Task<CommandResult> executeCommand(std::string name, std::vector<std::string> args);
Task<CommandResult> executeCommand(std::string name, std::vector<std::string> args,
                                   std::optional<std::chrono::milliseconds> timeLimit);

// Same behaviour; the name marks service and package control (init scripts, opkg).
Task<CommandResult> executeServiceCommand(std::string name, std::vector<std::string> args);
Task<CommandResult> executeServiceCommand(std::string name, std::vector<std::string> args,
                                          std::optional<std::chrono::milliseconds> timeLimit);

// "exit status N" / "signal: killed" for a status from waitpid.
std::string describeWaitStatus(int status);

}  // namespace zv
