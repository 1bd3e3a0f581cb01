#pragma once
// The router's routes: its address for the page, the panel's login (the router's own
// credentials), and the check that a device resolves names through the router.
#include "server/panel_context.h"

namespace zv::router {

void registerRoutes(RouteTable& routes, PanelContext& context);

// {"ip":"<bridge address>"}: the page points its router link at it.
Task<void> br0IPHandler(Request& request, Response& response, const PanelContext& context);

// "/dns-check-add" and "/dns-check-remove": gated, registered for POST only.
Task<void> dnsCheckAddHandler(Request& request, Response& response, const PanelContext& context);
Task<void> dnsCheckRemoveHandler(Request& request, Response& response);

// "/dns-verify": public, readable from the check host's origin.
Task<void> dnsVerifyHandler(Request& request, Response& response);

}  // namespace zv::router
