#pragma once
// The panel's route table: every subsystem's routes behind the gate, the public
// login routes and the static assets.
#include "server/route_table.h"
#include "server/sessions.h"

namespace zv {

RouteTable setupRoutes(SessionManager& sessions);

}  // namespace zv
