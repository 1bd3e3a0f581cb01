#pragma once
// The panel's route table: every subsystem's routes behind the gate, the public
// login routes and the static assets.
#include "server/panel_context.h"

namespace zv {

RouteTable setupRoutes(PanelContext& context);

}  // namespace zv
