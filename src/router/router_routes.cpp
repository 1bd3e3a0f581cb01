/*
 * Hooks the router's paths into the route table. The bridge address and the two DNS check changes
 * sit behind RequireAuth, while the login and the DNS verification are reachable without a
 * session. The login lambda brings together what loginHandler needs: the sessions, one throttle
 * and a credential check bound to the router's base URL.
 */
#include "router/router_routes.h"

#include "router/keenetic_auth.h"
#include "server/auth_handlers.h"
#include "server/reply.h"

#include <memory>

namespace zv::router {

Task<void> br0IPHandler(Request&, Response& response, const PanelContext& context) {
    respondJSON(response, nlohmann::json{{"ip", context.bridgeAddress}});
    co_return;
}

void registerRoutes(RouteTable& routes, PanelContext& context) {
    SessionManager& sessions = context.sessions;
    routes.handle("/br0ip", sessions.RequireAuth(withContext(context, br0IPHandler)));
    // The panel's login is the router's: credentials are checked against its web login.
    routes.handle(
        "/login",
        [&context, throttle = std::make_shared<LoginThrottle>()](Request& request, Response& response) -> Task<void> {
            // `context` is held by reference, so it must outlive the route table. The throttle
            // sits behind a shared_ptr because copies of the handler must count failures in the
            // same place.
            const CredentialCheck check = [&context](const std::string& login, const std::string& password) {
                return authenticateWithKeenetic(context.routerBaseUrl, login, password);
            };
            co_await loginHandler(request, response, context.sessions, *throttle, check);
        },
        RouteOptions{.bodyLimit = kLoginFormLimit, .answersOversizeBody = true});
    routes.handle("/dns-check-add", sessions.RequireAuth(onlyMethod("POST", withContext(context, dnsCheckAddHandler))));
    routes.handle("/dns-check-remove", sessions.RequireAuth(onlyMethod("POST", dnsCheckRemoveHandler)));
    routes.handle("/dns-verify", dnsVerifyHandler);
}

}  // namespace zv::router
