#pragma once
// The "/proxy/" routes for Xray itself and its stored documents: detection, service
// control, installation and its prerequisites, listings and saving a document.
#include "server/panel_context.h"

namespace zv::proxy {

Task<void> handleXRayCheck(Request& request, Response& response);
Task<void> handleProxyStatus(Request& request, Response& response);
Task<void> handleXRayStart(Request& request, Response& response);
Task<void> handleXRayStop(Request& request, Response& response);
Task<void> handleXRayRestart(Request& request, Response& response);
Task<void> handleXRayInstall(Request& request, Response& response);
Task<void> handleCheckInstallRequirements(Request& request, Response& response);
Task<void> handleXRayConfigs(Request& request, Response& response);
Task<void> handleXRayAllConfigs(Request& request, Response& response);
// POST {"name","json"}: the document is tested by Xray before it is stored.
Task<void> handleXRaySaveJSON(Request& request, Response& response, const PanelContext& context);

// Adds the routes above, in this order, each behind the gate.
void registerXrayServiceRoutes(RouteTable& routes, PanelContext& context);

}  // namespace zv::proxy
