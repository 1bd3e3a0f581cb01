#pragma once
// The panel's route table: every subsystem's routes behind the gate, the public
// login routes and the static assets.
#include "history/store.h"
#include "server/route_table.h"
#include "server/sessions.h"

namespace zv {

// `history` records the changes the routes make and must outlive the table.
RouteTable setupRoutes(SessionManager& sessions, history::Store& history);

}  // namespace zv
