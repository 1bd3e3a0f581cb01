#pragma once
// The page's view of the routing daemon: state, start/stop, and its settings.
#include "server/http.h"

namespace zv::daemon {

// /zvcore-status: {"status","message"} for any method.
Task<void> zvCoreStatusHandler(Request& request, Response& response);

// /zvcore-toggle (POST): stops a running daemon, starts a stopped one.
Task<void> zvCoreToggleHandler(Request& request, Response& response);

// /zvcore-config: GET reads the settings and the usable interfaces, POST replaces the
// whole record and restarts the daemon (register it with answersOversizeBody).
Task<void> zvCoreConfigGetHandler(Request& request, Response& response);
Task<void> zvCoreConfigPostHandler(Request& request, Response& response);

}  // namespace zv::daemon
