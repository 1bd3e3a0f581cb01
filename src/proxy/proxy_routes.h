#pragma once
// The sixteen "/proxy/" routes, each behind the gate.
#include "server/route_table.h"
#include "server/sessions.h"

namespace zv::proxy {

void RegisterProxyRoutes(RouteTable& routes, SessionManager& sessions);

}  // namespace zv::proxy
