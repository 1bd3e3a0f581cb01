/*
 * Reads and saves the panel's settings, and holds the workflow that a history restore shares with
 * the settings page. A POST is decoded, completed from the stored file with what the page did not
 * send, and passed to applyZvWebConfig. That function checks, saves and records the change, and
 * then hands the new settings to the geo scheduler and the history store. A failed check or save
 * returns before the running parts are touched.
 */
#include "panel/panel_routes.h"

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "geo/geo_scheduler.h"
#include "history/summary.h"
#include "panel/zvweb_config.h"
#include "server/reply.h"

namespace zv::panel {

namespace {

using nlohmann::ordered_json;

ordered_json failure(const char* message) { return ordered_json{{"success", false}, {"message", message}}; }

}  // namespace

void registerRoutes(RouteTable& routes, PanelContext& context) {
    // Oversized bodies get the route's own JSON refusal.
    routes.handle("/zvweb-config",
                  context.sessions.RequireAuth(
                      byMethod({{"GET", zvWebConfigGetHandler}, {"POST", withContext(context, zvWebConfigPostHandler)}})),
                  RouteOptions{.answersOversizeBody = true});
}

Task<void> zvWebConfigGetHandler(Request&, Response& response) {
    // One instant for both values, so the time and the offset agree even around a clock change.
    const std::time_t now = std::time(nullptr);
    ordered_json reply;
    reply["success"] = true;
    reply["config"] = zvWebConfigToJson(loadZvWebConfig());
    reply["systemTime"] = systemTimeText(now);
    reply["systemTzOffset"] = systemTzOffsetHours(now);
    respondJSON(response, reply);
    co_return;
}

Task<void> zvWebConfigPostHandler(Request& request, Response& response, const PanelContext& context) {
    auto value = decodeJsonValue(request.body);
    auto config = value ? zvWebConfigFromJson(*value) : Result<ZvWebConfig>(std::unexpected(value.error()));
    if (request.bodyTooLarge || !config) {
        respondJSON(response, failure("Неверные данные JSON"));
        co_return;
    }
    // The page does not edit the host names: a save must not drop them (and lock it out).
    const ZvWebConfig stored = loadZvWebConfig();
    config->hostNames = stored.hostNames;
    // Absent: the stored choice stays (pages that only know the geo settings send none).
    if (!value->is_object() || !value->contains("restoreLastWorking") || (*value)["restoreLastWorking"].is_null())
        config->restoreLastWorking = stored.restoreLastWorking;
    auto applied = applyZvWebConfig(*config, history::Origin{context.history, "/zvweb-config"});
    if (!applied) {
        respondJSON(response, ordered_json{{"success", false}, {"message", applied.error().message}});
        co_return;
    }
    respondJSON(response, panelSettingsJson(*applied));
}

Result<history::Recorded> applyZvWebConfig(const ZvWebConfig& config, const history::Origin& origin) {
    // The time matters when updates are on; with them off, an empty time is fine.
    if (config.geoAutoUpdate && !isValidTime(config.geoUpdateTime)) {
        return fail("Неверный формат времени (ожидается HH:MM)");
    }
    // A missing or unreadable file counts as empty text, so a first save is recorded as a change
    // from nothing.
    auto current = [] {
        auto text = readFileIfPresent(kZvWebConfigPath, kMaxSettingsLine * 4);
        return text && *text ? std::move(**text) : std::string();
    };
    // Has to be read before the save replaces the file; without a store nobody needs it.
    std::string before = origin.store ? current() : std::string();
    if (auto saved = saveZvWebConfig(config); !saved) return fail("Ошибка сохранения: " + saved.error().message);
    history::Recorded recorded;
    if (origin.store) {
        // Read back from the file and not built from config, so the revision holds the text that
        // is really stored.
        std::string after = current();
        std::string summary = history::keyChangesSummary(before, after);
        history::NewRevision change{kPanelArea, {}, std::move(summary), false, {{kPanelText, std::move(after)}}};
        recorded = history::recordChange(origin, std::move(change), {{kPanelText, std::move(before)}});
    }
    // An empty schedule is passed on too, so switching updates off also reaches the scheduler.
    geo::startGeoScheduler(geoScheduleOf(config));
    if (origin.store) origin.store->setRestoreLastWorking(config.restoreLastWorking);
    return recorded;
}

nlohmann::ordered_json panelSettingsJson(const history::Recorded& recorded) {
    ordered_json reply{{"success", true}};
    // A recording problem leaves success true, because the settings themselves are saved by then.
    if (!recorded.warning.empty()) reply["historyError"] = recorded.warning;
    return reply;
}

std::string systemTimeText(std::time_t now) { return formatLocalTime(now, "%H:%M"); }

std::int64_t systemTzOffsetHours(std::time_t now) {
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // tm_gmtoff is in seconds east of UTC and includes daylight saving time in force at that
    // moment.
    return static_cast<std::int64_t>(local.tm_gmtoff) / 3600;
}

}  // namespace zv::panel
