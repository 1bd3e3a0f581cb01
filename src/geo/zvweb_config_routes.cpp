/*
 * Serves the panel settings as JSON and applies changes to them. The POST handler decodes the
 * body, fills in an option the page left out from the stored settings, and hands the result to
 * applyZvWebConfig. That function validates, saves, records the change when a history store is
 * given, and only then passes the settings to the scheduler and the store.
 */
#include "geo/zvweb_config_routes.h"

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "geo/geo_scheduler.h"
#include "history/summary.h"
#include "server/reply.h"

namespace zv::geo {

namespace {

using ordered = nlohmann::ordered_json;

ordered failure(const char* message) { return ordered{{"success", false}, {"message", message}}; }

}  // namespace

Task<void> zvWebConfigGetHandler(Request&, Response& response) {
    const std::time_t now = std::time(nullptr);
    ordered reply;
    reply["success"] = true;
    reply["config"] = panel::zvWebConfigToJson(panel::loadZvWebConfig());
    reply["systemTime"] = systemTimeText(now);
    reply["systemTzOffset"] = systemTzOffsetHours(now);
    respondJSON(response, reply);
    co_return;
}

Task<void> zvWebConfigPostHandler(Request& request, Response& response, history::Store* history) {
    auto value = decodeJsonValue(request.body);
    // A decoding error is carried over into config, so one test below covers both steps. Past that
    // test, value is known to hold a value and may be dereferenced.
    auto config = value ? zvWebConfigFromJson(*value) : Result<panel::ZvWebConfig>(std::unexpected(value.error()));
    if (request.bodyTooLarge || !config) {
        respondJSON(response, failure("Неверные данные JSON"));
        co_return;
    }
    // Absent: the stored choice stays (pages that only know the geo settings send none).
    if (!value->is_object() || !value->contains("restoreLastWorking") || (*value)["restoreLastWorking"].is_null())
        config->restoreLastWorking = panel::loadZvWebConfig().restoreLastWorking;
    auto applied = applyZvWebConfig(*config, history::Origin{history, "/zvweb-config"});
    if (!applied) {
        respondJSON(response, ordered{{"success", false}, {"message", applied.error().message}});
        co_return;
    }
    respondJSON(response, panelSettingsJson(*applied));
}

Result<history::Recorded> applyZvWebConfig(const panel::ZvWebConfig& config, const history::Origin& origin) {
    // The time is checked only when automatic updates are on; with them off, the settings are
    // saved whatever the time says.
    if (config.geoAutoUpdate && !panel::isValidTime(config.geoUpdateTime)) {
        return fail("Неверный формат времени (ожидается HH:MM)");
    }
    // A file that is missing or cannot be read counts as empty text.
    auto current = [] {
        auto text = readFileIfPresent(panel::kZvWebConfigPath, kMaxSettingsLine * 4);
        return text && *text ? std::move(**text) : std::string();
    };
    // Must be read before saveZvWebConfig replaces the file, or the old text is lost to the
    // history.
    std::string before = origin.store ? current() : std::string();
    if (auto saved = panel::saveZvWebConfig(config); !saved) return fail("Ошибка сохранения: " + saved.error().message);
    history::Recorded recorded;
    if (origin.store) {
        // Read back from disk, so the revision holds the text as stored. The summary needs this
        // text and is therefore made before it is moved into the revision.
        std::string after = current();
        std::string summary = history::keyChangesSummary(before, after);
        history::NewRevision change{kPanelArea, {}, std::move(summary), false, {{kPanelText, std::move(after)}}};
        recorded = history::recordChange(origin, std::move(change), {{kPanelText, std::move(before)}});
    }
    startGeoScheduler(config);
    if (origin.store) origin.store->setRestoreLastWorking(config.restoreLastWorking);
    return recorded;
}

nlohmann::ordered_json panelSettingsJson(const history::Recorded& recorded) {
    ordered reply{{"success", true}};
    // A history warning does not undo the change: the settings are already saved, so success stays
    // true beside it.
    if (!recorded.warning.empty()) reply["historyError"] = recorded.warning;
    return reply;
}

std::string systemTimeText(std::time_t now) { return formatLocalTime(now, "%H:%M"); }

std::int64_t systemTzOffsetHours(std::time_t now) {
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // Division truncates toward zero, so part hours are lost: 19800 seconds (+05:30) gives 5 and
    // -12600 gives -3.
    return static_cast<std::int64_t>(local.tm_gmtoff) / 3600;
}

}  // namespace zv::geo
