#include "routes.h"

#include "daemon/interfaces.h"
#include "daemon/list_routes.h"
#include "daemon/service_routes.h"
#include "geo/geo_files.h"
#include "geo/remote_fetchers.h"
#include "geo/tag_index.h"
#include "geo/zvweb_config_routes.h"
#include "history_routes.h"
#include "proxy/proxy_routes.h"
#include "router/dns_check.h"
#include "router/keenetic_auth.h"
#include "router/router_address.h"
#include "router/router_handlers.h"
#include "server/auth_handlers.h"
#include "server/static_files.h"

#include <memory>

namespace zv {

RouteTable setupRoutes(SessionManager& sessions, history::Store& history) {
    RouteTable routes;
    auto gated = [&](std::string path, Handler handler, RouteOptions options = {}) {
        routes.handle(std::move(path), sessions.RequireAuth(std::move(handler)), options);
    };

    gated("/", indexHandler);
    gated("/br0ip", router::br0IPHandler);

    routes.handle(
        "/login",
        [&sessions, throttle = std::make_shared<LoginThrottle>()](Request& request, Response& response) -> Task<void> {
            static const CredentialCheck check = [](const std::string& login, const std::string& password) {
                return router::authenticateWithKeenetic(router::routerBaseURL(), login, password);
            };
            co_await loginHandler(request, response, sessions, *throttle, check);
        },
        RouteOptions{kLoginFormLimit, true});
    routes.handle("/logout", [&sessions](Request& request, Response& response) {
        return logoutHandler(request, response, sessions);
    });
    gated("/ping", pingHandler);
    gated("/zvcore-status", daemon::zvCoreStatusHandler);
    gated("/zvcore-toggle", onlyMethod("POST", daemon::zvCoreToggleHandler));
    gated("/zvcore-config",
          byMethod({{"GET", daemon::zvCoreConfigGetHandler}, {"POST", [h = &history](Request& q, Response& r) { return daemon::zvCoreConfigPostHandler(q, r, h); }}}),
          RouteOptions{kDefaultBodyLimit, true});
    gated("/interfaces", daemon::interfacesHandler);
    gated("/policies", daemon::policiesHandler);
    gated("/system-interfaces", daemon::systemInterfacesHandler);
    gated("/refresh-interfaces", onlyMethod("POST", daemon::refreshInterfacesHandler));
    gated("/dns-check-add", onlyMethod("POST", router::dnsCheckAddHandler));
    gated("/dns-check-remove", onlyMethod("POST", router::dnsCheckRemoveHandler));
    gated("/config", [h = &history](Request& q, Response& r) { return daemon::configHandler(q, r, h); });
    gated("/save", [h = &history](Request& q, Response& r) { return daemon::saveHandler(q, r, h); },
          RouteOptions{daemon::kSaveBodyLimit, true});
    // Oversized bodies get the routes' own JSON refusal.
    gated("/fetch-proxy", onlyMethod("POST", geo::fetchProxyHandler), RouteOptions{kDefaultBodyLimit, true});
    gated("/quarnet-db", geo::quarnetDBHandler);
    gated("/geo-files", byMethod({{"GET", geo::geoFilesListHandler}, {"POST", geo::geoFilesDownloadHandler}}),
          RouteOptions{kDefaultBodyLimit, true});
    gated("/geo-tags", geo::geoTagsHandler);
    gated("/zvweb-config", byMethod({{"GET", geo::zvWebConfigGetHandler}, {"POST", [h = &history](Request& q, Response& r) { return geo::zvWebConfigPostHandler(q, r, h); }}}),
          RouteOptions{kDefaultBodyLimit, true});
    proxy::RegisterProxyRoutes(routes, sessions, &history);
    registerHistoryRoutes(routes, sessions, history);
    routes.handle("/dns-verify", router::dnsVerifyHandler);

    setupStaticRoutes(routes, sessions);
    return routes;
}

}  // namespace zv
