#pragma once
// The routing daemon's routes: its two list files, its service and settings, and the
// router interfaces and policies its targets name.
#include "daemon/settings_change.h"
#include "server/panel_context.h"

#include <nlohmann/json.hpp>

namespace zv::daemon {

void registerRoutes(RouteTable& routes, PanelContext& context);

// /config: both list texts; /save: writes them and restarts the daemon (list_routes.cpp).
Task<void> configHandler(Request& request, Response& response, const PanelContext& context);
Task<void> saveHandler(Request& request, Response& response, const PanelContext& context);

// /zvcore-status: {"status","message"} for any method (service_routes.cpp).
Task<void> zvCoreStatusHandler(Request& request, Response& response);
// /zvcore-toggle (POST): stops a running daemon, starts a stopped one.
Task<void> zvCoreToggleHandler(Request& request, Response& response);
// /zvcore-config: GET reads the settings and the usable interfaces, POST replaces the
// whole record, takes up the domain list it names and restarts the daemon.
Task<void> zvCoreConfigGetHandler(Request& request, Response& response);
Task<void> zvCoreConfigPostHandler(Request& request, Response& response, PanelContext& context);
// The reply to a settings change: the restart's outcome, and "historyError" when the
// history could not be written.
nlohmann::ordered_json settingsAppliedJson(const SettingsApplied& applied);

// /interfaces, /policies, /system-interfaces, /refresh-interfaces.
Task<void> interfacesHandler(Request& request, Response& response, const PanelContext& context);
Task<void> policiesHandler(Request& request, Response& response, const PanelContext& context);
Task<void> systemInterfacesHandler(Request& request, Response& response);
Task<void> refreshInterfacesHandler(Request& request, Response& response);

}  // namespace zv::daemon
