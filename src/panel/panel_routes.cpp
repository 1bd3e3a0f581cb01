#include "panel/panel_routes.h"

#include "common/json.h"
#include "common/text.h"
#include "geo/geo_scheduler.h"
#include "panel/zvweb_config.h"
#include "server/reply.h"

namespace zv::panel {

namespace {

using ordered = nlohmann::ordered_json;

ordered failure(const char* message) { return ordered{{"success", false}, {"message", message}}; }

}  // namespace

void registerRoutes(RouteTable& routes, PanelContext& context) {
    // Oversized bodies get the route's own JSON refusal.
    routes.handle("/zvweb-config",
                  context.sessions.RequireAuth(
                      byMethod({{"GET", zvWebConfigGetHandler}, {"POST", zvWebConfigPostHandler}})),
                  RouteOptions{.answersOversizeBody = true});
}

Task<void> zvWebConfigGetHandler(Request&, Response& response) {
    const std::time_t now = std::time(nullptr);
    ordered reply;
    reply["success"] = true;
    reply["config"] = zvWebConfigToJson(loadZvWebConfig());
    reply["systemTime"] = systemTimeText(now);
    reply["systemTzOffset"] = systemTzOffsetHours(now);
    respondJSON(response, reply);
    co_return;
}

Task<void> zvWebConfigPostHandler(Request& request, Response& response) {
    auto value = decodeJsonValue(request.body);
    auto config = value ? zvWebConfigFromJson(*value) : Result<ZvWebConfig>(std::unexpected(value.error()));
    if (request.bodyTooLarge || !config) {
        respondJSON(response, failure("Неверные данные JSON"));
        co_return;
    }
    if (config->geoAutoUpdate && !isValidTime(config->geoUpdateTime)) {
        respondJSON(response, failure("Неверный формат времени (ожидается HH:MM)"));
        co_return;
    }
    if (auto saved = saveZvWebConfig(*config); !saved) {
        respondJSON(response, ordered{{"success", false}, {"message", "Ошибка сохранения: " + saved.error().message}});
        co_return;
    }
    geo::startGeoScheduler(geoScheduleOf(*config));
    respondJSON(response, ordered{{"success", true}});
}

std::string systemTimeText(std::time_t now) { return formatLocalTime(now, "%H:%M"); }

std::int64_t systemTzOffsetHours(std::time_t now) {
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    return static_cast<std::int64_t>(local.tm_gmtoff) / 3600;
}

}  // namespace zv::panel
