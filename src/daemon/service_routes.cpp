/*
 * Answers the page's requests about the routing daemon: read or replace its settings, report its
 * state, toggle it. The handlers are coroutines that call the service and settings functions and
 * turn the outcome into one JSON reply. A settings POST takes the longest path: decode the body,
 * apply the record and, after a failed restart, possibly apply an older record from the history,
 * all before the reply goes out. Most failures travel as ordinary JSON with a flag or status text,
 * while an unreadable settings file gets a 500.
 */
#include "daemon/daemon_routes.h"

#include "common/json.h"
#include "daemon/service.h"
#include "daemon/settings_change.h"
#include "daemon/zvcore_config.h"
#include "server/reply.h"

#include <nlohmann/json.hpp>

namespace zv::daemon {

namespace {

using nlohmann::ordered_json;

ordered_json restartJson(const RestartOutcome& outcome) {
    ordered_json reply;
    reply["success"] = outcome.success;
    reply["message"] = outcome.message;
    if (!outcome.details.empty()) reply["details"] = outcome.details;
    return reply;
}

ordered_json toggleJson(const char* action, std::string message, bool success) {
    // Members in ascending order, as the page has always received them.
    ordered_json reply;
    reply["action"] = action;
    reply["message"] = std::move(message);
    reply["success"] = success;
    return reply;
}

// Tests the oversize flag before parsing, so a body over the limit is never handed to the JSON
// decoder. The caller answers any error from here with one fixed text, so these messages do not
// reach the page.
Result<ZvCoreConfig> decodeConfigBody(const Request& request) {
    if (request.bodyTooLarge) return fail("request body too large");
    auto value = decodeJsonValue(request.body);
    if (!value) return std::unexpected(value.error());
    return zvCoreConfigFromJson(*value);
}

}  // namespace

nlohmann::ordered_json settingsAppliedJson(const SettingsApplied& applied) {
    ordered_json reply = restartJson(applied.restart);
    if (!applied.revision.warning.empty()) reply["historyError"] = applied.revision.warning;
    if (applied.lastWorking) reply["lastWorking"] = lastWorkingJson(*applied.lastWorking);
    return reply;
}

Task<void> zvCoreConfigGetHandler(Request&, Response& response) {
    auto load = loadZvCoreConfig();
    if (load.error) {
        respondError(response, "Failed to load ZvCore config", 500);
        co_return;
    }
    auto interfaces = getSystemInterfaces();
    // A failed listing must not keep the settings from the page, so a single bridge entry is
    // offered instead; a listing that succeeds with no interfaces stays empty.
    if (!interfaces) interfaces = std::vector<SystemInterface>{SystemInterface{"br0", "Bridge Interface"}};
    auto list = ordered_json::array();
    for (const auto& item : *interfaces) {
        ordered_json entry;
        entry["id"] = item.id;
        if (!item.description.empty()) entry["description"] = item.description;
        list.push_back(std::move(entry));
    }
    ordered_json reply;
    reply["config"] = zvCoreConfigToJson(load.config);
    reply["interfaces"] = std::move(list);
    respondJSON(response, reply);
}

Task<void> zvCoreConfigPostHandler(Request& request, Response& response, PanelContext& context) {
    auto config = decodeConfigBody(request);
    if (!config) {
        respondJSON(response, ordered_json{{"success", false}, {"message", "Неверные данные JSON"}});
        co_return;
    }
    history::Origin origin{context.history, "/zvcore-config"};
    // `origin` goes in by copy because automaticRestore needs it again below; the config is moved
    // since nothing here reads it afterwards.
    auto applied = co_await applyZvCoreConfig(std::move(*config), origin, context.domainListPath);
    if (!applied) {
        respondJSON(response, ordered_json{{"success", false}, {"message", applied.error().message}});
        co_return;
    }
    ordered_json reply = settingsAppliedJson(*applied);
    // lastWorking is set only after a failed restart, and the dereferences below rely on texts
    // coming back only when it is set.
    if (auto texts = history::automaticRestore(origin, applied->lastWorking)) {
        ZvCoreConfig working = parseZvCoreConfig((*texts)[kSettingsText]);
        history::Origin again{context.history, history::restoreCause(applied->lastWorking->id)};
        // One attempt only: the second result's own lastWorking is not followed, so a restore that
        // fails too cannot loop. The top-level success and message keep describing the first
        // restart.
        auto restored = co_await applyZvCoreConfig(std::move(working), std::move(again), context.domainListPath);
        reply["autoRestored"] = autoRestoredJson(*applied->lastWorking, restored && restored->restart.success,
                                                 restored ? restored->restart.message : restored.error().message);
    }
    respondJSON(response, reply);
}

Task<void> zvCoreStatusHandler(Request&, Response& response) {
    const auto state = co_await getServiceStatus();
    ordered_json reply;
    if (!state) {
        reply["status"] = "unknown";
        reply["message"] = "Ошибка получения статуса";
    } else if (*state == "alive") {
        reply["status"] = "alive";
        reply["message"] = "Запущен и работает";
    } else {
        reply["status"] = "dead";
        reply["message"] = "Остановлен";
    }
    respondJSON(response, reply);
}

Task<void> zvCoreToggleHandler(Request&, Response& response) {
    const auto state = co_await getServiceStatus();
    if (!state) {
        respondJSON(response, toggleJson("failed", "Ошибка получения статуса службы", false));
        co_return;
    }
    if (*state == "alive") {
        co_await runInitScript("stop");
        respondJSON(response, toggleJson("stopped", "Zelvora остановлен", true));
        co_return;
    }
    // getServiceStatus yields only "alive" or "dead", so this is the dead case. The script's start
    // report and the later status check must both agree before the reply says started.
    const auto started = co_await startAndConfirm();
    if (!started.startReported) {
        respondJSON(response,
                    toggleJson("failed", "Не удалось запустить ZelvoraCore. Вывод: " + started.startOutput, false));
    } else if (started.finalState == "alive") {
        respondJSON(response, toggleJson("started", "Zelvora запущен", true));
    } else {
        respondJSON(response, toggleJson("failed", "Служба не запустилась. Статус: " + started.finalState, false));
    }
}

}  // namespace zv::daemon
