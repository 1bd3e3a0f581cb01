#pragma once
// The page's view of the routing daemon: state, start/stop, and its settings.
#include "daemon/settings_change.h"
#include "history/store.h"
#include "server/http.h"

#include <nlohmann/json.hpp>

namespace zv::daemon {

// /zvcore-status: {"status","message"} for any method.
Task<void> zvCoreStatusHandler(Request& request, Response& response);

// /zvcore-toggle (POST): stops a running daemon, starts a stopped one.
Task<void> zvCoreToggleHandler(Request& request, Response& response);

// /zvcore-config: GET reads the settings and the usable interfaces, POST replaces the
// whole record and restarts the daemon (register it with answersOversizeBody).
Task<void> zvCoreConfigGetHandler(Request& request, Response& response);
Task<void> zvCoreConfigPostHandler(Request& request, Response& response, history::Store* history);

// The reply to a settings change: the restart's outcome, and "historyError" when the
// history could not be written.
nlohmann::ordered_json settingsAppliedJson(const SettingsApplied& applied);

}  // namespace zv::daemon
