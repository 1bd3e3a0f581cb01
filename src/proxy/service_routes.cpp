/*
 * Answers the panel's requests about Xray and its stored documents. The handlers await a function
 * of the service or the document store and turn its result into JSON, with small helpers shaping
 * the replies that several handlers have in common. They use ordered_json, so members appear in
 * the order they are set. The registration at the end puts authentication around every handler and
 * a POST filter around those that change something.
 */
#include "proxy/service_routes.h"

#include "common/json.h"
#include "proxy/config_history.h"
#include "proxy/config_store.h"
#include "proxy/failed_restart.h"
#include "proxy/names.h"
#include "proxy/xray_service.h"
#include "server/reply.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace zv::proxy {

namespace {

using nlohmann::ordered_json;

constexpr const char* kOperationFailed = "Ошибка выполнения операции";
constexpr const char* kNoProxyComponent = "Необходим \"Клиент прокси\" - установите его в компонентах системы";
constexpr const char* kNotEnoughSpace = "Недостаточно места для установки xRay";

// The client gets a fixed message on failure; the error held in the outcome is not passed on.
void respondOperation(Response& response, const Result<void>& outcome, const char* successStatus) {
    ordered_json reply;
    if (outcome) {
        reply["status"] = successStatus;
    } else {
        reply["status"] = "error";
        reply["message"] = kOperationFailed;
    }
    respondJSON(response, reply);
}

// An empty version and a zero code mean "leave the member out". The check passes no code and the
// installation passes no version, so the two share one reply shape.
void respondCheck(Response& response, bool installed, const std::string& version, int code) {
    ordered_json reply;
    reply["installed"] = installed;
    if (!version.empty()) reply["version"] = version;
    if (code != 0) reply["code"] = code;
    respondJSON(response, reply);
}

void respondConfigs(Response& response, const Result<std::vector<ProxyConfigInfo>>& configs) {
    if (!configs) {
        respondError(response, "failed to load configs", 500);
        return;
    }
    // Starts as null, which push_back turns into an array. With no configurations the reply
    // therefore reads "configs": null rather than [].
    ordered_json list = nullptr;
    for (const auto& config : *configs) {
        ordered_json entry;
        entry["name"] = config.name;
        entry["json"] = config.json;
        list.push_back(std::move(entry));
    }
    ordered_json reply;
    reply["configs"] = std::move(list);
    respondJSON(response, reply);
}

// The document travels as text inside the request, not as a nested object.
struct SaveRequest {
    std::string name;
    std::string json;
};

std::optional<SaveRequest> decodeSaveRequest(const std::string& body) {
    auto value = decodeJsonObject(body);
    SaveRequest request;
    // The first test guards the dereferences after it; the chain stops at the first failure.
    if (!value || !readTextMember(*value, "name", request.name) || !readTextMember(*value, "json", request.json)) {
        return std::nullopt;
    }
    return request;
}

}  // namespace

Task<void> handleXRayCheck(Request&, Response& response) {
    const auto found = co_await proxyInstalled();
    respondCheck(response, found.installed, found.version, 0);
}

Task<void> handleProxyStatus(Request&, Response& response) {
    std::string status = co_await proxyStatus();
    ordered_json reply;
    reply["status"] = std::move(status);
    respondJSON(response, reply);
}

Task<void> handleXRayStart(Request&, Response& response) {
    // Start and restart both answer "alive" on success, while stop answers "stopped".
    const auto outcome = co_await proxyStart();
    respondOperation(response, outcome, "alive");
}

Task<void> handleXRayStop(Request&, Response& response) {
    const auto outcome = co_await proxyStop();
    respondOperation(response, outcome, "stopped");
}

Task<void> handleXRayRestart(Request&, Response& response) {
    const auto outcome = co_await proxyRestart();
    respondOperation(response, outcome, "alive");
}

Task<void> handleXRayInstall(Request&, Response& response) {
    const auto outcome = co_await installProxy();
    // Only the installation has a result code to report, and a zero one is left out.
    respondCheck(response, outcome.installed, "", outcome.code);
}

Task<void> handleCheckInstallRequirements(Request&, Response& response) {
    // Both checks run whatever the first one says, because the reply reports each on its own.
    const bool component = co_await checkProxyComponent();
    const SpaceCheck space = co_await checkAvailableSpace();
    ordered_json reply;
    reply["canInstall"] = component && space.enough;
    reply["proxyComponent"] = component;
    reply["enoughSpace"] = space.enough;
    reply["availableSpaceMB"] = space.freeMB;
    // Only one message fits, and the missing component comes first: with neither the component nor
    // enough space, canInstall is false and the message names the component.
    if (!component) {
        reply["errorMessage"] = kNoProxyComponent;
    } else if (!space.enough) {
        reply["errorMessage"] = kNotEnoughSpace;
    }
    respondJSON(response, reply);
}

Task<void> handleXRayConfigs(Request&, Response& response) {
    respondConfigs(response, loadAllConfigs());
    // Nothing is awaited above, so this statement is what makes the function a coroutine, as its
    // Task return type needs. The loading itself runs without suspending.
    co_return;
}

Task<void> handleXRayAllConfigs(Request&, Response& response) {
    respondConfigs(response, loadAllConfigsExtended());
    co_return;
}

Task<void> handleXRaySaveJSON(Request& request, Response& response, const PanelContext& context) {
    auto decoded = decodeSaveRequest(request.body);
    // The decoded value is tested before its name is read. The name becomes part of a file name,
    // so it has to be a single plain component.
    if (!decoded || !isPlainFileNameComponent(decoded->name)) {
        respondError(response, "bad request", 400);
        co_return;
    }
    // Tells the history which route the change came from.
    history::Origin origin{context.history, "/proxy/save-json"};
    const auto saved = co_await saveDocumentRecorded(std::move(decoded->name), std::move(decoded->json), std::move(origin));
    ordered_json reply;
    // A document that fails to save is answered in the same form, with success false and the
    // reason in the message; only a malformed request gets the 400.
    reply["success"] = !saved.outcome.error;
    reply["message"] = saved.outcome.message;
    addHistoryMembers(reply, saved, context.history, true);
    respondJSON(response, reply);
}

void registerXrayServiceRoutes(RouteTable& routes, PanelContext& context) {
    // Routes that act must not act on a GET (a link or an image can send one).
    const auto postOnly = [](Handler handler) { return onlyMethod("POST", std::move(handler), kMethodNotAllowedLower); };
    // The acting routes carry the POST filter here; the reading ones accept other methods as well.
    const std::pair<const char*, Handler> table[] = {
        {"/proxy/check", handleXRayCheck},
        {"/proxy/status", handleProxyStatus},
        {"/proxy/start", postOnly(handleXRayStart)},
        {"/proxy/stop", postOnly(handleXRayStop)},
        {"/proxy/restart", postOnly(handleXRayRestart)},
        {"/proxy/install", postOnly(handleXRayInstall)},
        {"/proxy/check-requirements", handleCheckInstallRequirements},
        {"/proxy/configs", handleXRayConfigs},
        {"/proxy/all-configs", handleXRayAllConfigs},
        {"/proxy/save-json", postOnly(withContext(context, handleXRaySaveJSON))},
    };
    // Authentication is wrapped around the finished handler, so it lies outside the method filter.
    for (const auto& [path, handler] : table) routes.handle(path, context.sessions.RequireAuth(handler));
}

}  // namespace zv::proxy
