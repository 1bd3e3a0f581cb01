#pragma once
// The "/proxy/" routes, each behind the gate.
#include "history/store.h"
#include "server/route_table.h"
#include "server/sessions.h"

namespace zv::proxy {

// `history` (may be null) records the changes of the Xray documents.
void RegisterProxyRoutes(RouteTable& routes, SessionManager& sessions, history::Store* history);

}  // namespace zv::proxy
