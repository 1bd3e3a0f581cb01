#include "panel/zvweb_config.h"

#include "common/files.h"
#include "common/text.h"

namespace zv::panel {

bool isValidTime(std::string_view text) {
    auto parts = splitString(text, ':');
    if (parts.size() != 2) return false;
    auto hours = parseDecimalInt(parts[0]);
    auto minutes = parseDecimalInt(parts[1]);
    return hours && minutes && *hours >= 0 && *hours <= 23 && *minutes >= 0 && *minutes <= 59;
}

namespace {

void applySettingLine(ZvWebConfig& config, std::string_view line) {
    auto setting = parseSettingLine(line);
    if (!setting) return;
    auto [key, value] = *setting;
    if (key == "keeneticWebPort") {
        config.keeneticWebPort = parseDecimalInt(value).value_or(0);
    } else if (key == "geoAutoUpdate") {
        config.geoAutoUpdate = parseSettingBool(value);
    } else if (key == "geoUpdateTime") {
        if (isValidTime(value)) config.geoUpdateTime = value;
    } else if (key == "geoUpdateTimezone") {
        auto offset = parseDecimalInt(value);
        if (offset && *offset >= -12 && *offset <= 14) config.geoUpdateTimezone = *offset;
    } else if (key == "restoreLastWorking") {
        config.restoreLastWorking = parseSettingBool(value);
    }
}

}  // namespace

ZvWebConfig loadZvWebConfig(const std::string& path) {
    ZvWebConfig config;
    // Errors only cut the reading short; what was read so far is kept.
    (void)forEachFileLine(path, kMaxSettingsLine, [&](std::string_view line) { applySettingLine(config, line); });
    return config;
}

ZvWebConfig parseZvWebConfig(std::string_view text) {
    ZvWebConfig config;
    for (std::string_view line : splitString(text, '\n')) applySettingLine(config, line);
    return config;
}

Result<void> saveZvWebConfig(const ZvWebConfig& config, const std::string& path) {
    // The time is the only free text; a line break would become a line of its own.
    if (config.geoUpdateTime.find('\n') != std::string::npos) {
        return fail("invalid geoUpdateTime value: line breaks are not allowed");
    }
    std::string text;
    if (config.keeneticWebPort > 0) text += "keeneticWebPort=" + std::to_string(config.keeneticWebPort) + "\n";
    text += config.geoAutoUpdate ? "geoAutoUpdate=true\n" : "geoAutoUpdate=false\n";
    if (!config.geoUpdateTime.empty()) text += "geoUpdateTime=" + config.geoUpdateTime + "\n";
    text += "geoUpdateTimezone=" + std::to_string(config.geoUpdateTimezone);
    // Written only when on, so files of earlier versions read back unchanged.
    if (config.restoreLastWorking) text += "\nrestoreLastWorking=true";
    return writeFileContent(path, text);
}

nlohmann::ordered_json zvWebConfigToJson(const ZvWebConfig& config) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["keeneticWebPort"] = config.keeneticWebPort;
    json["geoAutoUpdate"] = config.geoAutoUpdate;
    json["geoUpdateTime"] = config.geoUpdateTime;
    json["geoUpdateTimezone"] = config.geoUpdateTimezone;
    json["restoreLastWorking"] = config.restoreLastWorking;
    return json;
}

}  // namespace zv::panel
