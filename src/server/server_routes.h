#pragma once
// The server's own routes: the main page, logout, the keep-alive answer and the static
// page tree. The login's route sits with the router, whose credentials it checks.
#include "server/panel_context.h"

namespace zv {

void registerRoutes(RouteTable& routes, PanelContext& context);

}  // namespace zv
