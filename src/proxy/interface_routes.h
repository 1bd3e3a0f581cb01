#pragma once
// The "/proxy/" routes of proxy interfaces, subscriptions and latency checks.
#include "history/store.h"
#include "server/route_table.h"
#include "server/sessions.h"

namespace zv::proxy {

// Adds, each behind the gate: create-interface, delete-interface, interfaces,
// subscription-refresh, subscription-schedule, subscriptions, fetch-subscription, ping,
// server-ping.
void registerProxyInterfaceRoutes(RouteTable& routes, SessionManager& sessions, history::Store* history);

Task<void> handleXRayCreateInterface(Request& request, Response& response, history::Store* history);
Task<void> handleXRayDeleteInterface(Request& request, Response& response, history::Store* history);
Task<void> handleSubscriptionRefresh(Request& request, Response& response, history::Store* history);
Task<void> handleSubscriptionSchedule(Request& request, Response& response);
Task<void> handleSubscriptionListing(Request& request, Response& response);
Task<void> handleXRayInterfaces(Request& request, Response& response);
Task<void> handleFetchSubscription(Request& request, Response& response);
Task<void> handleProxyPing(Request& request, Response& response);
Task<void> handleProxyServerPing(Request& request, Response& response);

}  // namespace zv::proxy
