#include "geo/zvweb_config_routes.h"

#include "common/json.h"
#include "common/text.h"
#include "geo/geo_scheduler.h"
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

Task<void> zvWebConfigPostHandler(Request& request, Response& response) {
    auto value = decodeJsonValue(request.body);
    auto config = value ? zvWebConfigFromJson(*value) : Result<panel::ZvWebConfig>(std::unexpected(value.error()));
    if (request.bodyTooLarge || !config) {
        respondJSON(response, failure("Неверные данные JSON"));
        co_return;
    }
    if (config->geoAutoUpdate && !panel::isValidTime(config->geoUpdateTime)) {
        respondJSON(response, failure("Неверный формат времени (ожидается HH:MM)"));
        co_return;
    }
    // The page does not edit the host names: a save must not drop them (and lock it out).
    config->hostNames = panel::loadZvWebConfig().hostNames;
    if (auto saved = panel::saveZvWebConfig(*config); !saved) {
        respondJSON(response, ordered{{"success", false}, {"message", "Ошибка сохранения: " + saved.error().message}});
        co_return;
    }
    startGeoScheduler(*config);
    respondJSON(response, ordered{{"success", true}});
}

std::string systemTimeText(std::time_t now) { return formatLocalTime(now, "%H:%M"); }

std::int64_t systemTzOffsetHours(std::time_t now) {
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    return static_cast<std::int64_t>(local.tm_gmtoff) / 3600;
}

}  // namespace zv::geo
