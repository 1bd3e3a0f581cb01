#pragma once
// Serving the embedded page tree.
#include "server/route_table.h"
#include "server/sessions.h"

#include <string_view>

namespace zv {

// Standard static file serving over the embedded "public" tree: the URL path is
// the path inside the tree; content type by extension or first bytes; byte
// ranges; directory listings; "404 page not found". Files stored gzip'd go out as
// they are to clients that take gzip (no ranges asked), inflated to the others.
Task<void> serveEmbeddedTree(Request& request, Response& response);

// "/style.css" and "/js/": scripts need a session (401, never a redirect).
Handler createStaticHandler(SessionManager& sessions);

void setupStaticRoutes(RouteTable& routes, SessionManager& sessions);

// One whole embedded file ("public/index.html"), gzip'd when stored so and the client
// takes it; 500 with `failureText` if absent or unreadable.
void serveEmbeddedFile(const Request& request, Response& response, std::string_view name,
                       std::string_view failureText);

}  // namespace zv
