#pragma once
// Process start and stop: bridge address, PID file, tuning, the serve-until-signal loop.
#include "common/error.h"
#include "server/http_server.h"

#include <string>

namespace zv {

inline constexpr const char* kPidFilePath = "/var/run/zvweb.pid";

// The first IPv4 address of "br0" (netmasked, not loopback), or "" when there is none.
std::string discoverBridgeAddress();

Result<void> checkPIDFile(const std::string& path = kPidFilePath);
Result<void> createPIDFile(const std::string& path = kPidFilePath);
void removePIDFile(const std::string& path = kPidFilePath);

// Sets the domain-list path from the daemon settings.
void initializeFilePath();

// Small-router tuning of the allocator.
void tuneProcess();

// Listens on the bridge address, serves until a stop signal and shuts down in
// order; returns the process exit status. The PID file is removed on every way out.
int serveUntilStopped(HttpServer& server, const std::string& address, int port);

}  // namespace zv
