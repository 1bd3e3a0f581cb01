/*
 * Registers the daemon's routes behind the session check and answers those about policies and
 * interfaces. These handlers keep nothing between requests: each reads the policy names, asks the
 * router or builds a new interface map, then writes one JSON reply. Work that waits on the router
 * is awaited, so the handlers are coroutines.
 */
#include "daemon/daemon_routes.h"

#include "daemon/interfaces.h"
#include "daemon/list_routes.h"
#include "daemon/save_request.h"
#include "server/reply.h"

#include <nlohmann/json.hpp>

namespace zv::daemon {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Follows the map's order, ascending by kernel name; an empty map gives an empty array, not null.
ordered_json interfaceList(const InterfaceMap::Entries& entries) {
    auto list = ordered_json::array();
    for (const auto& [name, info] : entries) list.push_back(interfaceInfoToJson(*info));
    return list;
}

}  // namespace

void registerRoutes(RouteTable& routes, PanelContext& context) {
    // Every route below is registered through this wrapper, which puts RequireAuth around the
    // handler; a route added with routes.handle directly would skip it.
    auto gated = [&](std::string path, Handler handler, RouteOptions options = {}) {
        routes.handle(std::move(path), context.sessions.RequireAuth(std::move(handler)), options);
    };
    gated("/zvcore-status", zvCoreStatusHandler);
    gated("/zvcore-toggle", onlyMethod("POST", zvCoreToggleHandler));
    // Oversized bodies get the routes' own JSON refusal.
    gated("/zvcore-config",
          byMethod({{"GET", zvCoreConfigGetHandler}, {"POST", withContext(context, zvCoreConfigPostHandler)}}),
          RouteOptions{.answersOversizeBody = true});
    gated("/interfaces", withContext(context, interfacesHandler));
    gated("/policies", withContext(context, policiesHandler));
    gated("/system-interfaces", systemInterfacesHandler);
    gated("/refresh-interfaces", onlyMethod("POST", refreshInterfacesHandler));
    gated("/config", withContext(context, configHandler));
    gated("/save", withContext(context, saveHandler),
          RouteOptions{.bodyLimit = kSaveBodyLimit, .answersOversizeBody = true});
}

// The reply has one label per policy name, in the order of names. Either failed fetch ends the
// request with status 500, so no partial list is sent.
Task<void> interfacesHandler(Request&, Response& response, const PanelContext& context) {
    const auto names = getPolicyNames(context.domainListPath);
    auto policies = co_await fetchPolicies();
    if (!policies) {
        respondError(response, "Ошибка получения политик", 500);
        co_return;
    }
    auto interfaces = co_await fetchInterfaces();
    if (!interfaces) {
        respondError(response, "Ошибка получения интерфейсов", 500);
        co_return;
    }
    respondJSON(response, json(buildInterfaceResult(names, *policies, *interfaces)));
}

Task<void> policiesHandler(Request&, Response& response, const PanelContext& context) {
    const auto names = getPolicyNames(context.domainListPath);
    respondJSON(response, json(names));
    co_return;
}

// A failure is also sent through respondJSON, so the caller has to look at "success". An
// unreachable router is no failure here, as buildInterfaceMap then falls back to kernel names.
Task<void> systemInterfacesHandler(Request&, Response& response) {
    auto map = co_await buildInterfaceMap();
    ordered_json reply;
    if (!map) {
        reply["success"] = false;
        reply["interfaces"] = nullptr;
    } else {
        reply["success"] = true;
        reply["interfaces"] = interfaceList((*map)->GetAll());
    }
    respondJSON(response, reply);
}

// Builds a map just as systemInterfacesHandler does and stores it nowhere; the refreshed data is
// only in the reply, which has no "interfaces" member on failure.
Task<void> refreshInterfacesHandler(Request&, Response& response) {
    auto map = co_await buildInterfaceMap();
    ordered_json reply;
    if (!map) {
        reply["success"] = false;
        reply["message"] = "Ошибка обновления интерфейсов";
    } else {
        reply["success"] = true;
        reply["message"] = "Карта интерфейсов обновлена";
        reply["interfaces"] = interfaceList((*map)->GetAll());
    }
    respondJSON(response, reply);
}

}  // namespace zv::daemon
