#pragma once
// The geo routes: the offered geo files and their download, the tag index, and the list
// fetchers the page cannot do itself (cross-origin).
#include "server/panel_context.h"

namespace zv::geo {

void registerRoutes(RouteTable& routes, PanelContext& context);

// "/geo-files": GET lists, POST downloads.
Task<void> geoFilesListHandler(Request& request, Response& response);
Task<void> geoFilesDownloadHandler(Request& request, Response& response);

// "/geo-tags": every method is answered alike.
Task<void> geoTagsHandler(Request& request, Response& response);

// "/fetch-proxy" (POST) and "/quarnet-db" (remote_fetchers.cpp).
Task<void> fetchProxyHandler(Request& request, Response& response);
Task<void> quarnetDBHandler(Request& request, Response& response);

}  // namespace zv::geo
