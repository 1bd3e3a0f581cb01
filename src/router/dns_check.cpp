/*
 * Adds and removes the static DNS entry used for the resolution check, and answers the page once
 * that name leads it to the panel. The add and remove handlers only build a command text;
 * sendHostCommand runs it through the RCI and turns the outcome into JSON. The verify handler
 * makes no router call.
 */
#include "router/dns_check.h"

#include "router/rci.h"
#include "router/router_routes.h"
#include "server/reply.h"

#include <nlohmann/json.hpp>

namespace zv::router {

namespace {

// Not saved to the router's configuration: the entry must not survive a router restart.
Task<void> sendHostCommand(Response& response, std::string command, const char* failure) {
    std::vector<std::string> commands{std::move(command)};
    const auto result = co_await executeRCICommands(std::move(commands));
    if (!result) {
        // The failure is reported in the JSON body with success set to false; this code leaves the
        // response status alone.
        respondJSON(response, nlohmann::json{{"success", false}, {"message", failure + result.error().message}});
        co_return;
    }
    respondJSON(response, nlohmann::json{{"success", true}});
}

}  // namespace

Task<void> dnsCheckAddHandler(Request&, Response& response, const PanelContext& context) {
    std::string command = "ip host " + std::string(kDnsCheckHost) + " " + context.bridgeAddress;
    co_await sendHostCommand(response, std::move(command), "Ошибка добавления DNS записи: ");
}

Task<void> dnsCheckRemoveHandler(Request&, Response& response) {
    std::string command = "no ip host " + std::string(kDnsCheckHost);
    co_await sendHostCommand(response, std::move(command), "Ошибка удаления DNS записи: ");
}

Task<void> dnsVerifyHandler(Request& request, Response& response) {
    // The headers are set before the method is looked at, because a browser's OPTIONS preflight
    // needs them as much as the GET does.
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("Access-Control-Allow-Methods", "GET, OPTIONS");
    response.setHeader("Access-Control-Allow-Headers", "Content-Type");
    if (request.method == "OPTIONS") {
        response.status = 204;
        co_return;
    }
    response.setHeader("Content-Type", "text/plain");
    response.status = 200;
    response.write(kDnsCheckAnswer);
    co_return;
}

}  // namespace zv::router
