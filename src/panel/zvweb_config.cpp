/*
 * Converts the panel's settings between their key=value file, the JSON of the settings page and
 * the ZvWebConfig record. Reading is lenient: the file and a recorded text go through the same
 * line handler, which ignores unknown keys and unusable values. Posted JSON is strict about member
 * types, and saving refuses values that would not read back as they were. The geo schedule is
 * derived from the finished record.
 */
#include "panel/zvweb_config.h"

#include "common/files.h"
#include "common/host_name.h"
#include "common/json.h"
#include "common/text.h"

#include <cstdint>
#include <limits>

namespace zv::panel {

namespace {

// An absent or null member gives 0. The unsigned case comes first because the JSON library keeps
// non-negative whole numbers that way, and a value above the signed maximum would turn negative in
// the cast: 9223372036854775808 is refused.
Result<std::int64_t> integerMember(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return 0;
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail(std::string(key) + " is out of range");
        }
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    // Also refuses 80.0, which the library holds as a floating-point number.
    if (!it->is_number_integer()) return fail(std::string(key) + " is not an integer");
    return it->get<std::int64_t>();
}

}  // namespace

bool isValidTime(std::string_view text) {
    auto parts = splitString(text, ':');
    // "12:30:15" gives three parts and fails here; "24:00" and "-1:00" parse but fail the ranges
    // below.
    if (parts.size() != 2) return false;
    auto hours = parseDecimalInt(parts[0]);
    auto minutes = parseDecimalInt(parts[1]);
    return hours && minutes && *hours >= 0 && *hours <= 23 && *minutes >= 0 && *minutes <= 59;
}

namespace {

// Names separated by commas or blanks; a text that is no host name is skipped.
std::vector<std::string> parseHostNames(std::string_view value) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < value.size()) {
        auto end = value.find_first_of(", \t", pos);
        if (end == std::string_view::npos) end = value.size();
        if (auto name = normalizeHostName(value.substr(pos, end - pos))) names.push_back(std::move(*name));
        // Steps over one separator. In "a.lan, b.lan" the comma at 5 ends the first name, the
        // blank at 6 ends an empty piece, and the second name starts at 7. After the last name pos
        // passes the size and the loop ends.
        pos = end + 1;
    }
    return names;
}

// Changes just the field the line names, so of two usable lines with the same key the later one
// wins.
void applySettingLine(ZvWebConfig& config, std::string_view line) {
    auto setting = parseSettingLine(line);
    if (!setting) return;
    auto [key, value] = *setting;
    if (key == "keeneticWebPort") {
        // An unreadable port resets the field to 0, not set. A bad time or offset below instead
        // leaves the field as it was.
        config.keeneticWebPort = parseDecimalInt(value).value_or(0);
    } else if (key == "geoAutoUpdate") {
        config.geoAutoUpdate = parseSettingBool(value);
    } else if (key == "geoUpdateTime") {
        if (isValidTime(value)) config.geoUpdateTime = value;
    } else if (key == "hostNames") {
        config.hostNames = parseHostNames(value);
    } else if (key == "geoUpdateTimezone") {
        auto offset = parseDecimalInt(value);
        // An offset of 15 is ignored, which leaves 0 unless an earlier line set another value.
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

// The text is put together completely before the write, so a refused value leaves the stored file
// as it was.
Result<void> saveZvWebConfig(const ZvWebConfig& config, const std::string& path) {
    // The time is the only free text; a line break would become a line of its own.
    if (config.geoUpdateTime.find('\n') != std::string::npos) {
        return fail("invalid geoUpdateTime value: line breaks are not allowed");
    }
    std::string text;
    // A port of 0 is left out and reads back as 0, the default.
    if (config.keeneticWebPort > 0) text += "keeneticWebPort=" + std::to_string(config.keeneticWebPort) + "\n";
    text += config.geoAutoUpdate ? "geoAutoUpdate=true\n" : "geoAutoUpdate=false\n";
    if (!config.geoUpdateTime.empty()) text += "geoUpdateTime=" + config.geoUpdateTime + "\n";
    // No line break ends this line, so each optional entry below starts with its own. Default
    // settings give "geoAutoUpdate=false", a line break and "geoUpdateTimezone=0".
    text += "geoUpdateTimezone=" + std::to_string(config.geoUpdateTimezone);
    // Written only when on, so files of earlier versions read back unchanged.
    if (config.restoreLastWorking) text += "\nrestoreLastWorking=true";
    if (!config.hostNames.empty()) {
        std::string names;
        for (const auto& name : config.hostNames) {
            // Only names that read back as themselves, so nothing can add a line or a key.
            if (normalizeHostName(name) != name) return fail("invalid host name: " + name);
            names += (names.empty() ? "" : ",") + name;
        }
        text += "\nhostNames=" + names;
    }
    return writeFileContent(path, text);
}

// Host names are left out; the POST handler puts the stored ones back before saving.
nlohmann::ordered_json zvWebConfigToJson(const ZvWebConfig& config) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["keeneticWebPort"] = config.keeneticWebPort;
    json["geoAutoUpdate"] = config.geoAutoUpdate;
    json["geoUpdateTime"] = config.geoUpdateTime;
    json["geoUpdateTimezone"] = config.geoUpdateTimezone;
    json["restoreLastWorking"] = config.restoreLastWorking;
    return json;
}

Result<ZvWebConfig> zvWebConfigFromJson(const nlohmann::json& json) {
    ZvWebConfig config;
    // A bare null is taken as a record with every member left out.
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

std::optional<geo::GeoSchedule> geoScheduleOf(const ZvWebConfig& config) {
    // The time is tested again because a file can say geoAutoUpdate=true without having a usable
    // time.
    if (!config.geoAutoUpdate || !isValidTime(config.geoUpdateTime)) return std::nullopt;
    return geo::GeoSchedule{config.geoUpdateTime, config.geoUpdateTimezone};
}

}  // namespace zv::panel
