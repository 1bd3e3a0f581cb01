#include "geo/zvweb_config_routes.h"

#include "common/json.h"
#include "common/text.h"
#include "geo/geo_scheduler.h"
#include "server/reply.h"

#include <limits>

namespace zv::geo {

namespace {

using ordered = nlohmann::ordered_json;

Result<std::int64_t> integerMember(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return 0;
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail(std::string(key) + " is out of range");
        }
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    if (!it->is_number_integer()) return fail(std::string(key) + " is not an integer");
    return it->get<std::int64_t>();
}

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
    if (auto saved = panel::saveZvWebConfig(*config); !saved) {
        respondJSON(response, ordered{{"success", false}, {"message", "Ошибка сохранения: " + saved.error().message}});
        co_return;
    }
    startGeoScheduler(*config);
    respondJSON(response, ordered{{"success", true}});
}

Result<panel::ZvWebConfig> zvWebConfigFromJson(const nlohmann::json& json) {
    panel::ZvWebConfig config;
    if (json.is_null()) return config;
    if (!json.is_object()) return fail("the settings are not a JSON object");
    auto port = integerMember(json, "keeneticWebPort");
    if (!port) return std::unexpected(port.error());
    auto offset = integerMember(json, "geoUpdateTimezone");
    if (!offset) return std::unexpected(offset.error());
    config.keeneticWebPort = *port;
    config.geoUpdateTimezone = *offset;
    if (const auto it = json.find("geoAutoUpdate"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean()) return fail("geoAutoUpdate is not a boolean");
        config.geoAutoUpdate = it->get<bool>();
    }
    if (const auto it = json.find("geoUpdateTime"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return fail("geoUpdateTime is not a string");
        config.geoUpdateTime = it->get<std::string>();
    }
    return config;
}

std::string systemTimeText(std::time_t now) { return formatLocalTime(now, "%H:%M"); }

std::int64_t systemTzOffsetHours(std::time_t now) {
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    return static_cast<std::int64_t>(local.tm_gmtoff) / 3600;
}

}  // namespace zv::geo
