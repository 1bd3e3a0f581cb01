/*
 * Applies a new settings record as one workflow: validate, save under the config mutex, record the
 * change in the history, then restart the daemon and record how that went. A failed check or save
 * ends it early with an error, whereas a failed restart is still a successful result whose fields
 * tell the caller what happened.
 */
#include "daemon/settings_change.h"

#include "common/files.h"
#include "history/summary.h"

namespace zv::daemon {

namespace {

// A missing file and a failed read both come back as empty text: the outer test is the read's
// success, the inner one the file's presence.
std::string settingsText() {
    auto text = readFileIfPresent(kZvCoreConfigPath, kMaxSettingsLine * 64);
    return text && *text ? std::move(**text) : std::string();
}

}  // namespace

Task<Result<SettingsApplied>> applyZvCoreConfig(ZvCoreConfig config, history::Origin origin,
                                                std::string& domainListPath) {
    if (auto valid = validateZvCoreConfig(config); !valid) co_return std::unexpected(valid.error());
    SettingsApplied applied;
    {
        // A whole-record replace still waits for any load-change-save cycle in flight,
        // so that cycle cannot write its stale copy over this one afterwards.
        auto guard = co_await zvCoreConfigMutex().lock();
        // Must be read before the save overwrites the file; without a history store both reads are
        // skipped.
        std::string before = origin.store ? settingsText() : std::string();
        if (auto saved = saveZvCoreConfig(config); !saved) {
            co_return fail("Ошибка сохранения конфигурации: " + saved.error().message);
        }
        if (origin.store) {
            std::string after = settingsText();
            std::string summary = history::keyChangesSummary(before, after);
            history::NewRevision change{kDaemonArea, {}, std::move(summary), false, {{kSettingsText, std::move(after)}}};
            applied.revision = history::recordChange(origin, std::move(change), {{kSettingsText, std::move(before)}});
        }
    }
    if (!config.watchlistPath.empty()) domainListPath = config.watchlistPath;
    // Runs after the guard's scope ends, so the confirmation delay does not hold up other users of
    // the mutex.
    applied.restart = co_await restartServiceProperly();
    history::recordOutcome(origin, applied.revision, applied.restart.success,
                           applied.restart.details.empty() ? applied.restart.message : applied.restart.details);
    if (!applied.restart.success) applied.lastWorking = history::lastWorking(origin, kDaemonArea);
    co_return applied;
}

nlohmann::ordered_json lastWorkingJson(const history::Revision& revision) {
    nlohmann::ordered_json json;
    json["id"] = revision.id;
    json["time"] = revision.time;
    return json;
}

nlohmann::ordered_json autoRestoredJson(const history::Revision& revision, bool success, std::string message) {
    nlohmann::ordered_json json;
    json["id"] = revision.id;
    json["time"] = revision.time;
    json["success"] = success;
    json["message"] = std::move(message);
    return json;
}

}  // namespace zv::daemon
