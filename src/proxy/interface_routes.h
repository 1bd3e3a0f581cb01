#pragma once
// The "/proxy/" routes of proxy interfaces, subscriptions and latency checks.
#include "server/panel_context.h"

namespace zv::proxy {

// Adds, each behind the gate: create-interface, delete-interface, interfaces,
// subscription-refresh, subscription-schedule, subscriptions, fetch-subscription, ping,
// server-ping.
void registerProxyInterfaceRoutes(RouteTable& routes, PanelContext& context);

Task<void> handleXRayCreateInterface(Request& request, Response& response, const PanelContext& context);
Task<void> handleXRayDeleteInterface(Request& request, Response& response, const PanelContext& context);
Task<void> handleSubscriptionRefresh(Request& request, Response& response, const PanelContext& context);
Task<void> handleSubscriptionSchedule(Request& request, Response& response);
Task<void> handleSubscriptionListing(Request& request, Response& response);
Task<void> handleXRayInterfaces(Request& request, Response& response);
Task<void> handleFetchSubscription(Request& request, Response& response);
Task<void> handleProxyPing(Request& request, Response& response);
Task<void> handleProxyServerPing(Request& request, Response& response);

}  // namespace zv::proxy
