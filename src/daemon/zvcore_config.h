#pragma once
// The routing daemon's settings file: record, reader, writer, checker and JSON form.
#include "common/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv {
class AsyncMutex;
}

namespace zv::daemon {

inline constexpr const char* kZvCoreConfigPath = "/opt/etc/Zelvora/zvcore.conf";

// Field values are the daemon's own defaults, used for a missing file or key.
struct ZvCoreConfig {
    std::string watchlistPath = "/opt/etc/Zelvora/domain.conf";
    bool clearIPSet = true;
    bool ipsetEnableTimeout = true;
    std::int64_t ipsetTimeout = 21600;
    bool cidr = true;
    std::string cidrFile = "/opt/etc/Zelvora/ip.list";
    bool directRouteEnabled = true;
    std::int64_t interfaceFwMarkStart = 12289;
    std::int64_t interfaceTableStart = 301;
    bool autoStart = true;
    std::string log = "off";
    std::string logFile = "/opt/var/log/LOGzvcore.log";
    bool globalRouting = false;
    bool conntrackFlush = true;
    std::vector<std::string> geoIPFiles{};
    std::vector<std::string> geoSiteFiles{};
    std::string policyOrder = "Zelvora";
    std::int64_t keeneticWebPort = 0;

    bool operator==(const ZvCoreConfig&) const = default;
};

struct ZvCoreConfigLoad {
    ZvCoreConfig config;
    // Set when reading stopped early; `config` then holds the lines read before.
    std::optional<Error> error;
};

// A file that cannot be opened gives the defaults and no error (the normal first state).
ZvCoreConfigLoad loadZvCoreConfig(const std::string& path = kZvCoreConfigPath);

// The record of a settings text, read as loadZvCoreConfig reads a file.
ZvCoreConfig parseZvCoreConfig(std::string_view text);

// Replaces the file with the record's lines. Values are written as they are; a value
// holding a line break is refused, since it would turn into lines of its own.
Result<void> saveZvCoreConfig(const ZvCoreConfig& config, const std::string& path = kZvCoreConfigPath);

// Checks a record sent by the page before it is saved; the first failing check wins.
Result<void> validateZvCoreConfig(const ZvCoreConfig& config);

// Non-empty and starting with "/", else "path must be absolute".
Result<void> validatePath(std::string_view path);

// JSON members in field order; the lists are always arrays.
nlohmann::ordered_json zvCoreConfigToJson(const ZvCoreConfig& config);

// Decodes a whole record: members that are missing or null take zero values (false,
// 0, "", empty list), not the defaults, because the page always sends the whole
// record. Unknown members are ignored; a member of the wrong type is an error.
Result<ZvCoreConfig> zvCoreConfigFromJson(const nlohmann::json& json);

inline constexpr const char* kDefaultDomainListPath = "/opt/etc/Zelvora/domain.conf";

// The settings' domain list, or the default when they could not be read or name none.
// Read at start-up; a settings save that names another list replaces it.
std::string domainListPathIn(const ZvCoreConfigLoad& load);

// Serialises load-change-save cycles of the settings file across handlers and
// background tasks: every cycle must hold it from the load until the save is done,
// or a concurrent cycle's change is silently lost.
AsyncMutex& zvCoreConfigMutex();

}  // namespace zv::daemon
