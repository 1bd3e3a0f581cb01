#pragma once
// The "/proxy/" routes, each behind the gate.
#include "server/panel_context.h"

namespace zv::proxy {

void registerRoutes(RouteTable& routes, PanelContext& context);

}  // namespace zv::proxy
