/*
 * Puts the Xray service routes and the proxy interface routes into one route table.
 */
#include "proxy/proxy_routes.h"

#include "proxy/interface_routes.h"
#include "proxy/service_routes.h"

namespace zv::proxy {

void registerRoutes(RouteTable& routes, PanelContext& context) {
    registerXrayServiceRoutes(routes, context);
    registerProxyInterfaceRoutes(routes, context);
}

}  // namespace zv::proxy
