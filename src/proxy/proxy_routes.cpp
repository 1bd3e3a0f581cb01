#include "proxy/proxy_routes.h"

#include "proxy/interface_routes.h"
#include "proxy/service_routes.h"

namespace zv::proxy {

void RegisterProxyRoutes(RouteTable& routes, SessionManager& sessions) {
    registerXrayServiceRoutes(routes, sessions);
    registerProxyInterfaceRoutes(routes, sessions);
}

}  // namespace zv::proxy
