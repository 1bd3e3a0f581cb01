#include "proxy/proxy_routes.h"

#include "proxy/interface_routes.h"
#include "proxy/service_routes.h"

namespace zv::proxy {

void RegisterProxyRoutes(RouteTable& routes, SessionManager& sessions, history::Store* history) {
    registerXrayServiceRoutes(routes, sessions, history);
    registerProxyInterfaceRoutes(routes, sessions, history);
}

}  // namespace zv::proxy
