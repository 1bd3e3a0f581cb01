#pragma once
// The daemon settings workflow shared by POST /zvcore-config and the history's restore:
// check, save, record, restart.
#include "common/async.h"
#include "common/error.h"
#include "daemon/service.h"
#include "daemon/zvcore_config.h"
#include "history/recording.h"

#include <nlohmann/json.hpp>

namespace zv::daemon {

inline constexpr const char* kDaemonArea = "daemon";
inline constexpr const char* kSettingsText = "settings";

struct SettingsApplied {
    RestartOutcome restart{};
    history::Recorded revision{};
    std::optional<history::Revision> lastWorking{};  // after a failed restart
};

// The error is the page's text: a failed check, or "Ошибка сохранения конфигурации: ...".
// A record that names another domain list makes it `domainListPath` (the panel's).
Task<Result<SettingsApplied>> applyZvCoreConfig(ZvCoreConfig config, history::Origin origin,
                                                std::string& domainListPath);

// The reply's "lastWorking": the revision offered after a failed restart.
nlohmann::ordered_json lastWorkingJson(const history::Revision& revision);

// The reply's "autoRestored": which revision the panel put back after a failed restart,
// from when, and how the restart after it went.
nlohmann::ordered_json autoRestoredJson(const history::Revision& revision, bool success, std::string message);

}  // namespace zv::daemon
