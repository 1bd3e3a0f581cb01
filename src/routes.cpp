#include "routes.h"

#include "daemon/daemon_routes.h"
#include "geo/geo_routes.h"
#include "history_routes.h"
#include "panel/panel_routes.h"
#include "proxy/proxy_routes.h"
#include "router/router_routes.h"
#include "server/server_routes.h"

namespace zv {

// Each subsystem adds its own routes; matching does not depend on this order.
RouteTable setupRoutes(PanelContext& context) {
    RouteTable routes;
    registerRoutes(routes, context);
    router::registerRoutes(routes, context);
    daemon::registerRoutes(routes, context);
    geo::registerRoutes(routes, context);
    panel::registerRoutes(routes, context);
    proxy::registerRoutes(routes, context);
    registerHistoryRoutes(routes, context);
    return routes;
}

}  // namespace zv
