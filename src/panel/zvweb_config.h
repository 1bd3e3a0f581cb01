#pragma once
// The panel's own settings file: router web port fallback and the geo update schedule.
#include "common/error.h"
#include "geo/scheduled_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::panel {

inline constexpr const char* kZvWebConfigPath = "/opt/etc/Zelvora/zvweb.conf";

struct ZvWebConfig {
    std::int64_t keeneticWebPort = 0;  // 0: not set
    bool geoAutoUpdate = false;
    std::string geoUpdateTime{};        // "H:M", empty when not set
    std::int64_t geoUpdateTimezone = 0;  // whole hours from UTC, -12..14
    // Extra names the panel answers to in Host (e.g. the router's remote-access domain),
    // lower case, without a trailing dot. Kept in the file only; the settings route keeps it.
    std::vector<std::string> hostNames{};
    // After a restart that fails following a change, put back the last working version
    // by itself instead of offering it.
    bool restoreLastWorking = false;

    bool operator==(const ZvWebConfig&) const = default;
};

// Never fails: a missing or unreadable file gives the defaults, a bad value only
// loses its own line, and an over-long line ends reading with what was read so far.
ZvWebConfig loadZvWebConfig(const std::string& path = kZvWebConfigPath);

// The record of a settings text, read as loadZvWebConfig reads a file.
ZvWebConfig parseZvWebConfig(std::string_view text);

Result<void> saveZvWebConfig(const ZvWebConfig& config, const std::string& path = kZvWebConfigPath);

// Hours 0-23 and minutes 0-59 separated by one ":", each a decimal integer with an
// optional sign and no spaces ("3:0" and "03:00" both pass).
bool isValidTime(std::string_view text);

nlohmann::ordered_json zvWebConfigToJson(const ZvWebConfig& config);

// A posted record: members left out or null take zero values; a member of another type
// (or an integer out of range) is an error.
Result<ZvWebConfig> zvWebConfigFromJson(const nlohmann::json& json);

// The daily geo update the settings ask for: none unless it is switched on with a valid time.
std::optional<geo::GeoSchedule> geoScheduleOf(const ZvWebConfig& config);

}  // namespace zv::panel
