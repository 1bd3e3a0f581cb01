#pragma once
// The router's local command interface (RCI): every call the panel makes to it, its base
// address and its error texts. Every change goes through curl, so the router sees the
// same requests whatever the panel's own HTTP stack does; a few reads use the router HTTP
// client. Coroutine arguments are taken by value: a task started later must not refer to
// the caller's temporaries.
#include "common/async.h"
#include "common/commands.h"
#include "common/error.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::router {

inline constexpr std::string_view kRciBaseUrl = "http://localhost:79/rci/";

// A router that accepts the connection and never answers must not hold the request
// (and any lock it holds) for good: curl gives up on its own, and the runner kills it
// should curl itself hang. A timed-out call fails like any other: curl's exit status 28
// and its message, or the runner's "killed after the time limit of 20 s".
inline constexpr int kRciConnectTimeoutSeconds = 5;
inline constexpr int kRciMaxTimeSeconds = 15;
inline constexpr std::chrono::milliseconds kRciCallLimit{20'000};

// curl's options of every RCI call, before the method, body and URL.
std::vector<std::string> rciCurlOptions();

// {"parse":"<command>"}
std::string rciCommandBody(const std::string& command);
// [{"parse":"A"},{"parse":"B"}]; an empty list gives null.
std::string rciCommandsBody(const std::vector<std::string>& commands);
// {"system":{"configuration":{"save":true}}}
std::string rciSaveBody();

// curl's arguments for a POST of `body` to the RCI root.
std::vector<std::string> rciPostArguments(std::string body);

// curl's combined output and its error, both unchanged.
Task<CommandResult> executeRCICommand(std::string command);

// All commands in one request, in order; the output is kept only for the error text.
Task<Result<void>> executeRCICommands(std::vector<std::string> commands);

// Makes the running configuration survive a router restart.
Task<Result<void>> saveRCIConfiguration();

// Succeeds when the RCI answers show/system/ with a JSON object.
Task<Result<void>> checkRCISession();

// GET of kRciBaseUrl + path with curl; the output, or curl's error unchanged.
Task<Result<std::string>> readRci(std::string path);

// The router's interface listing (show/interface/ through curl): an object keyed by
// interface id.
Task<Result<nlohmann::json>> readRouterInterfaces();

// GET of kRciBaseUrl + path with the router HTTP client, the body cut at `bodyLimit`.
// Errors: "RCI request failed: <inner>", "RCI returned status N", "failed to read RCI
// response: <inner>".
Task<Result<std::string>> fetchRci(std::string path, std::size_t bodyLimit);
// The same at a whole URL (tests point it at their own server).
Task<Result<std::string>> fetchRciAt(std::string url, std::size_t bodyLimit);

}  // namespace zv::router
