#pragma once
// Process start and stop: PID file, tuning, the serve-until-signal loop.
#include "common/error.h"
#include "server/http_server.h"

#include <string>

namespace zv {

inline constexpr const char* kPidFilePath = "/var/run/zvweb.pid";
inline constexpr int kPanelPort = 2000;

Result<void> checkPIDFile(const std::string& path = kPidFilePath);
Result<void> createPIDFile(const std::string& path = kPidFilePath);
void removePIDFile(const std::string& path = kPidFilePath);

// Small-router tuning of the allocator.
void tuneProcess();

// Listens on the bridge address, serves until a stop signal and shuts down in
// order; returns the process exit status. The PID file is removed on every way out.
int serveUntilStopped(HttpServer& server, const std::string& address, int port);

}  // namespace zv
