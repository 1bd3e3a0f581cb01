/*
 * Serves the "/proxy/" routes that create, delete, refresh, schedule and list proxy interfaces and
 * measure their latency. A handler that takes a body decodes it with decodeObject, checks the
 * members, awaits the function that does the work and turns its result into a JSON reply. Create,
 * delete, refresh and schedule answer a malformed body with status 400, while fetch-subscription
 * and the two ping routes describe it in a reply with "success" false. The handlers do not look at
 * the login themselves: registerProxyInterfaceRoutes wraps each of them in RequireAuth, so a new
 * route has to go through its table.
 */
#include "proxy/interface_routes.h"

#include "common/json.h"
#include "proxy/config_history.h"
#include "proxy/failed_restart.h"
#include "proxy/latency.h"
#include "proxy/names.h"
#include "proxy/router_interfaces.h"
#include "proxy/subscription_refresh.h"
#include "proxy/subscription_schedule.h"
#include "proxy/subscriptions.h"
#include "router/rci.h"
#include "server/reply.h"

#include <algorithm>
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

namespace zv::proxy {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The refusal text in handleXRayCreateInterface spells out these same four names, so change both
// together.
constexpr std::array<std::string_view, 4> kStrategies{"leastPing", "leastLoad", "random", "roundRobin"};

// An oversized body is turned down before any parsing. It gives the same empty result as a body
// that is not a JSON object, so callers cannot tell the two apart and answer both alike.
std::optional<json> decodeObject(const Request& request) {
    if (request.bodyTooLarge) return std::nullopt;
    auto value = decodeJsonObject(request.body);
    if (!value) return std::nullopt;
    return std::move(*value);
}

void respondOutcome(Response& response, bool success, const std::string& message) {
    respondJSON(response, json{{"success", success}, {"message", message}});
}

// "ping" is present even on failure, as 0, so a reader must look at "success" first. "error"
// appears only when there is a text for it.
ordered_json pingReply(bool success, std::int64_t ping, const std::string& error) {
    ordered_json reply;
    reply["success"] = success;
    reply["ping"] = ping;
    if (!error.empty()) reply["error"] = error;
    return reply;
}

ordered_json subscriptionReply(bool success, const std::vector<std::string>& links, const std::string& error) {
    ordered_json reply;
    reply["success"] = success;
    // No links are sent as null, not as an empty array, both after a failure and when a fetch
    // succeeds with nothing in it.
    reply["links"] = links.empty() ? ordered_json(nullptr) : ordered_json(links);
    if (!error.empty()) reply["error"] = error;
    return reply;
}

// The configuration name of a latency request, or the error text to answer with.
Result<std::string> pingName(const Request& request) {
    auto body = decodeObject(request);
    std::string name;
    // A missing or unreadable body must be tested first, because the second test dereferences it.
    if (!body || !readTextMember(*body, "name", name)) return fail("Invalid request");
    if (name.empty()) return fail("Interface name is required");
    // measureServerPing builds a file path from this name, so "/" and ".." must be stopped here.
    // The check is wider than the one for new names: "my-proxy" passes here but could not be
    // created.
    if (!isPlainFileNameComponent(name)) return fail("Invalid request");
    return name;
}

using Measure = Task<Result<std::int64_t>> (*)(std::string);

// Shared body of both ping routes; they differ only in the function passed as measure. That
// function takes the name by value, so its coroutine owns the text while it is suspended.
Task<void> replyLatency(Request& request, Response& response, Measure measure) {
    auto name = pingName(request);
    if (!name) {
        respondJSON(response, pingReply(false, 0, name.error().message));
        co_return;
    }
    auto measured = co_await measure(std::move(*name));
    if (!measured) {
        respondJSON(response, pingReply(false, 0, measured.error().message));
        co_return;
    }
    respondJSON(response, pingReply(true, *measured, ""));
}

}  // namespace

Task<void> handleXRayCreateInterface(Request& request, Response& response, const PanelContext& context) {
    // The router session is checked before the body, so an expired session is reported even when
    // the request itself is malformed.
    if (auto session = co_await router::checkRCISession(); !session) {
        respondOutcome(response, false, "Сессия RCI истекла или недоступна. Перезагрузите страницу");
        co_return;
    }
    auto body = decodeObject(request);
    std::string name, link, strategy, servers;
    std::vector<std::string> links;
    SubscriptionSource source;
    // The tests run left to right and stop at the first failure, which may leave some of the
    // locals filled; nothing has been started yet, so returning simply drops them. "servers" may
    // be empty, "all" or "picked", and the name must meet the strict creation rule.
    if (!body || !readTextMember(*body, "name", name) || !readTextMember(*body, "link", link) ||
        !readTextListMember(*body, "links", links) || !readTextMember(*body, "strategy", strategy) ||
        !readTextListMember(*body, "subscriptions", source.addresses) ||
        !readTextListMember(*body, "extraLinks", source.extraLinks) || !readTextMember(*body, "servers", servers) ||
        (servers != "" && servers != "all" && servers != "picked") || !isValidCreationName(name)) {
        respondError(response, "bad request", 400);
        co_return;
    }
    // A single link wins over the list: with "link" set to A and "links" holding B and C, only A
    // is used.
    if (!link.empty()) links = {link};
    if (links.empty()) {
        respondOutcome(response, false, "Не указаны ссылки");
        co_return;
    }
    // An empty strategy means leastPing. Any other text must match one of kStrategies exactly,
    // including upper and lower case.
    if (strategy.empty()) {
        strategy = "leastPing";
    } else if (std::find(kStrategies.begin(), kStrategies.end(), strategy) == kStrategies.end()) {
        respondOutcome(response, false, "Недопустимая стратегия. Разрешены: leastPing, leastLoad, random, roundRobin");
        co_return;
    }
    history::Origin origin{context.history, "/proxy/create-interface"};
    // Only "picked" turns this off; an empty value counts as "all". Other values were refused
    // above, so a typing error cannot end up here as "all".
    source.allServers = servers != "picked";
    // The locals are moved into the call and must not be read afterwards; the reply below is built
    // from the result alone.
    const auto created = co_await createInterfaceWithSource(std::move(name), std::move(links), std::move(strategy),
                                                            std::move(source), context.bridgeAddress,
                                                            std::move(origin));
    const auto& outcome = created.outcome;
    // The outcome carries an error flag, so it is negated for "success". Message and mode are sent
    // in both cases.
    json reply{{"success", !outcome.error}, {"message", outcome.message}, {"mode", outcome.mode}};
    addHistoryMembers(reply, created, context.history, true);
    respondJSON(response, reply);
}

// Unlike creation, this makes no session check of its own before the work starts. The name only
// has to be a plain path component, so an interface whose name is longer than 12 characters or
// holds a hyphen can still be named here.
Task<void> handleXRayDeleteInterface(Request& request, Response& response, const PanelContext& context) {
    auto body = decodeObject(request);
    std::string name;
    if (!body || !readTextMember(*body, "name", name) || !isPlainFileNameComponent(name)) {
        respondError(response, "bad request", 400);
        co_return;
    }
    history::Origin origin{context.history, "/proxy/delete-interface"};
    const auto deleted = co_await deleteInterfaceWithSource(std::move(name), std::move(origin));
    json reply{{"success", !deleted.outcome.error}, {"message", deleted.outcome.message}};
    addHistoryMembers(reply, deleted, context.history, true);
    respondJSON(response, reply);
}

Task<void> handleSubscriptionRefresh(Request& request, Response& response, const PanelContext& context) {
    auto body = decodeObject(request);
    std::string name;
    bool forced = false;  // overwrite a document edited by hand
    if (body) {
        // A missing or null "force" leaves the default of false. Any other non-boolean, such as 1
        // or "true", discards the body, so the check below answers 400 instead of guessing whether
        // hand edits may be overwritten.
        const auto force = body->find("force");
        if (force != body->end() && force->is_boolean()) forced = force->get<bool>();
        else if (force != body->end() && !force->is_null()) body.reset();
    }
    if (!body || !readTextMember(*body, "name", name) || !isValidCreationName(name)) {
        respondError(response, "bad request", 400);
        co_return;
    }
    history::Origin origin{context.history, "/proxy/subscription-refresh"};
    const auto outcome = co_await refreshSubscription(std::move(name), forced, std::move(origin));
    json reply{{"success", !outcome.error}, {"message", outcome.message}, {"changed", outcome.changed}};
    // "edited" and "historyError" are left out when they do not apply, so a reader tests for their
    // presence. A history warning does not change "success".
    if (outcome.editedByHand) reply["edited"] = true;
    if (!outcome.historyWarning.empty()) reply["historyError"] = outcome.historyWarning;
    respondJSON(response, reply);
}

Task<void> handleSubscriptionSchedule(Request& request, Response& response) {
    auto body = decodeObject(request);
    std::string name;
    // Stays -1 when "hours" is missing or not a JSON integer, for example 6.5 or "6";
    // isScheduleChoice below then judges that -1 like any other value.
    std::int64_t hours = -1;
    if (body && body->contains("hours") && (*body)["hours"].is_number_integer()) hours = (*body)["hours"].get<std::int64_t>();
    if (!body || !readTextMember(*body, "name", name) || !isValidCreationName(name) || !isScheduleChoice(hours)) {
        respondError(response, "bad request", 400);
        co_return;
    }
    // The narrowing to int comes after isScheduleChoice has seen the full 64-bit value, so a huge
    // number is not cut down to a valid choice first.
    const auto stored = co_await setSubscriptionSchedule(std::move(name), static_cast<int>(hours));
    // The reply has either "nextRun" or "message", never both.
    json reply{{"success", stored.has_value()}};
    if (stored) reply["nextRun"] = stored->nextRun;
    else reply["message"] = stored.error().message;
    respondJSON(response, reply);
}

// The page's view of every subscription interface. The addresses (often with a private
// token) go only to the logged-in page; the record's server identities stay on the router.
Task<void> handleSubscriptionListing(Request&, Response& response) {
    // Starts as an array, so having no subscriptions gives [] here, while handleXRayInterfaces
    // gives null.
    ordered_json list = ordered_json::array();
    for (const auto& record : subscriptionRecords().readAll()) {
        ordered_json entry;
        entry["name"] = record.name;
        entry["addresses"] = record.addresses;
        ordered_json hosts = ordered_json::array();
        // Hosts are pushed in the order of the addresses, so entry i of one list belongs to entry
        // i of the other.
        for (const auto& address : record.addresses) hosts.push_back(subscriptionHost(address));
        entry["hosts"] = std::move(hosts);
        entry["servers"] = countDocumentServers(record.name);
        entry["selection"] = record.allServers ? "all" : "picked";
        entry["strategy"] = record.strategy;
        entry["schedule"] = record.scheduleHours;
        entry["nextRun"] = record.nextRun;
        entry["last"] =
            ordered_json{{"time", record.lastRefresh}, {"outcome", record.lastOutcome}, {"failed", record.lastFailed}};
        list.push_back(std::move(entry));
    }
    // Sorting gives a stable order whatever order readAll returns. Names compare by bytes, so
    // "Zed" comes before "alpha". The const lookup needs the key to exist, which holds because
    // each entry sets "name".
    std::sort(list.begin(), list.end(),
              [](const ordered_json& a, const ordered_json& b) { return a["name"] < b["name"]; });
    ordered_json reply;
    reply["subscriptions"] = std::move(list);
    respondJSON(response, reply);
    // Nothing in this body is awaited, so this statement is what makes the function a coroutine;
    // without it no Task would be returned.
    co_return;
}

Task<void> handleXRayInterfaces(Request&, Response& response) {
    const auto interfaces = co_await getProxyInterfaces();
    if (!interfaces) {
        respondError(response, "failed to get interfaces", 500);
        co_return;
    }
    ordered_json list = nullptr;  // the page reads null as "none"
    for (const auto& info : *interfaces) {
        ordered_json entry;
        entry["name"] = info.name;
        entry["description"] = info.description;
        entry["enabled"] = info.enabled;
        // The first push_back turns the null into an array.
        list.push_back(std::move(entry));
    }
    ordered_json reply;
    reply["interfaces"] = std::move(list);
    respondJSON(response, reply);
}

Task<void> handleFetchSubscription(Request& request, Response& response) {
    auto body = decodeObject(request);
    std::string url;
    if (!body || !readTextMember(*body, "url", url)) {
        respondJSON(response, subscriptionReply(false, {}, "Invalid request"));
        co_return;
    }
    if (url.empty()) {
        respondJSON(response, subscriptionReply(false, {}, "URL is required"));
        co_return;
    }
    const auto links = co_await fetchSubscriptionLinks(std::move(url));
    // A failed fetch is passed on with its own error text, in the same reply shape as the input
    // errors above.
    if (!links) {
        respondJSON(response, subscriptionReply(false, {}, links.error().message));
        co_return;
    }
    respondJSON(response, subscriptionReply(true, *links, ""));
}

Task<void> handleProxyPing(Request& request, Response& response) {
    co_await replyLatency(request, response, &measureProxyPing);
}

Task<void> handleProxyServerPing(Request& request, Response& response) {
    co_await replyLatency(request, response, &measureServerPing);
}

// The array size is part of its type: a tenth route needs the number raised, and a number set too
// high would leave entries with a null path and an empty handler. The two listing routes have no
// method check here.
void registerProxyInterfaceRoutes(RouteTable& routes, PanelContext& context) {
    const auto post = [](Handler handler) { return onlyMethod("POST", std::move(handler), kMethodNotAllowedLower); };
    const std::array<std::pair<const char*, Handler>, 9> table{{
        {"/proxy/create-interface", post(withContext(context, handleXRayCreateInterface))},
        {"/proxy/delete-interface", post(withContext(context, handleXRayDeleteInterface))},
        {"/proxy/subscription-refresh", post(withContext(context, handleSubscriptionRefresh))},
        {"/proxy/subscription-schedule", post(handleSubscriptionSchedule)},
        {"/proxy/subscriptions", handleSubscriptionListing},
        {"/proxy/interfaces", handleXRayInterfaces},
        {"/proxy/fetch-subscription", post(handleFetchSubscription)},
        {"/proxy/ping", post(handleProxyPing)},
        {"/proxy/server-ping", post(handleProxyServerPing)},
    }};
    // RequireAuth is the outermost wrapper, so a request meets the login gate before the method
    // check and the handler.
    for (const auto& [path, handler] : table) routes.handle(path, context.sessions.RequireAuth(handler));
}

}  // namespace zv::proxy
