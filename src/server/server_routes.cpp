/*
 * Registers handlers that keep a reference to the context's session manager, which must therefore
 * outlive the table.
 */
#include "server/server_routes.h"

#include "server/auth_handlers.h"
#include "server/static_files.h"

namespace zv {

void registerRoutes(RouteTable& routes, PanelContext& context) {
    SessionManager& sessions = context.sessions;
    // Ending in a slash, this pattern also takes paths no other route matches.
    routes.handle("/", sessions.RequireAuth(indexHandler));
    routes.handle("/logout", [&sessions](Request& request, Response& response) {
        return logoutHandler(request, response, sessions);
    });
    routes.handle("/ping", sessions.RequireAuth(pingHandler));
    setupStaticRoutes(routes, sessions);
}

}  // namespace zv
