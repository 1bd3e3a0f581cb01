#include "geo/geo_requests.h"

#include "common/json.h"

#include <cstdint>
#include <limits>

namespace zv::geo {

namespace {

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

}  // namespace

Result<std::vector<std::string>> decodeGeoFileNames(std::string_view body) {
    auto value = decodeJsonValue(body);
    if (!value) return std::unexpected(value.error());
    std::vector<std::string> names;
    if (value->is_null()) return names;
    if (!value->is_object()) return fail("the request is not a JSON object");
    const auto files = value->find("files");
    if (files == value->end() || files->is_null()) return names;
    if (!files->is_array()) return fail("files is not an array");
    for (const auto& name : *files) {
        if (!name.is_string()) return fail("files holds a non-string");
        names.push_back(name.get<std::string>());
    }
    return names;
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
    if (const auto it = json.find("restoreLastWorking"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean()) return fail("restoreLastWorking is not a boolean");
        config.restoreLastWorking = it->get<bool>();
    }
    return config;
}

Result<std::string> decodeFetchURL(const Request& request) {
    if (request.bodyTooLarge) return fail("request body too large");
    auto value = decodeJsonValue(request.body);
    if (!value) return std::unexpected(value.error());
    if (value->is_null()) return std::string();
    if (!value->is_object()) return fail("the request is not a JSON object");
    const auto url = value->find("url");
    if (url == value->end() || url->is_null()) return std::string();
    if (!url->is_string()) return fail("url is not a string");
    return url->get<std::string>();
}

}  // namespace zv::geo
