/*
 * Serves the two lists to the page and carries a save through to a restarted daemon. saveHandler
 * decodes the body and hands the texts to saveListsAndRestart, which writes the files, starts the
 * history record, removes unused router policies, trims the policy order and restarts, in that
 * order. The steps depend on it: old names are read before the files change, and the restart comes
 * after the settings are final. One mutex spans a whole save, and a second one covers the rewrite
 * of the settings file. After a failed restart the handler may run the same workflow once more
 * with the last working texts.
 */
#include "daemon/list_routes.h"

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "daemon/list_history.h"
#include "daemon/daemon_routes.h"
#include "daemon/settings_change.h"
#include "daemon/service.h"
#include "daemon/zvcore_config.h"
#include "router/rci.h"
#include "server/reply.h"

#include <map>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::daemon {

namespace {

constexpr std::string_view kDomainReadFailed = "Ошибка чтения файла доменов";
constexpr std::string_view kDecodeFailed = "Ошибка декодирования данных";
constexpr std::string_view kDomainWriteFailed = "Ошибка сохранения доменов";
constexpr std::string_view kCidrWriteFailed = "Ошибка сохранения CIDR";
constexpr std::string_view kListsChanged =
    "Списки изменились после того, как страница их загрузила (другая вкладка или восстановление). "
    "Ничего не сохранено: загрузите списки заново или сохраните поверх.";

// One mutex for the whole process, created at first use, so every run of saveListsAndRestart
// queues on it.
AsyncMutex& listsSaveMutex() {
    static AsyncMutex mutex;
    return mutex;
}

// merge moves set nodes over without copying strings; names already present stay behind in `from`
// and go with it.
void addAll(TargetSet& into, TargetSet from) { into.merge(from); }

// Reads the targets of one list file line by line; a file that cannot be opened adds
// nothing, and an over-long line or a read error ends the scan with what was found.
template <class LineRule>
bool scanListFile(const std::string& path, TargetSet& into, LineRule rule) {
    TargetCollector collector(into);
    auto read = forEachFileLine(path, kMaxListLine, [&](std::string_view line) {
        if (auto target = rule(line)) collector.add(*target);
    });
    // Only a successful read holding false means the file was not opened. An error counts as
    // opened, because names may already have been collected before it.
    return !read.has_value() || *read;  // opened, even if the scan stopped early
}

// Works on whole code points, so white space outside ASCII, such as U+00A0 or U+3000, is caught as
// well.
bool isSpaceOrControl(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
    switch (c) {
        case U' ': case U'\u00A0': case U'\u1680': case U'\u2028': case U'\u2029':
        case U'\u202F': case U'\u205F': case U'\u3000':
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// A list file as text; a file that does not exist reads as empty text.
Result<std::string> readListFile(const std::string& path) {
    // Reads with the same size limit as a save body; a missing file becomes empty text below,
    // while other errors go to the caller.
    auto content = readFileIfPresent(path, kSaveBodyLimit);
    if (!content) return std::unexpected(content.error());
    return std::move(*content).value_or(std::string());
}

// Leaves the HTTP status alone: the failure is told by "success" in the body.
void respondSaveFailure(Response& response, std::string_view message) {
    nlohmann::ordered_json reply;
    reply["success"] = false;
    reply["message"] = message;
    respondJSON(response, reply);
}

}  // namespace

nlohmann::ordered_json listsSavedJson(const ListsSaved& saved) {
    nlohmann::ordered_json reply;
    reply["success"] = saved.restart.success;
    reply["message"] = saved.restart.message;
    reply["details"] = saved.restart.details;
    // Optional members are left out rather than sent empty, so the page can test for their
    // presence.
    if (!saved.revision.warning.empty()) reply["historyError"] = saved.revision.warning;
    if (saved.lastWorking) reply["lastWorking"] = lastWorkingJson(*saved.lastWorking);
    reply["revision"] = saved.current;
    if (saved.previous != 0) reply["undo"] = saved.previous;
    return reply;
}

std::vector<std::string> getPolicyNames(const std::string& domainListFile, const std::string& settingsFile) {
    TargetSet names;
    // Tells a missing domain list from an empty one: a missing one ends here, while an empty one
    // still lets the CIDR list add names.
    if (!scanListFile(domainListFile, names, domainLineTarget)) return {};
    const auto settings = loadZvCoreConfig(settingsFile);
    if (!settings.error && settings.config.cidr) scanListFile(settings.config.cidrFile, names, cidrLineTarget);
    return {std::make_move_iterator(names.begin()), std::make_move_iterator(names.end())};
}

TargetSet extractActivePolicies(std::string_view domainText) { return domainTargetsInForce(domainText); }

bool isSingleWord(std::string_view name) {
    if (name.empty()) return false;
    // takeCodePoint shortens `name` by what it read, which moves the loop on; a malformed sequence
    // yields nothing and rejects the name.
    while (!name.empty()) {
        auto c = takeCodePoint(name);
        if (!c || *c == U'"' || isSpaceOrControl(*c)) return false;
    }
    return true;
}

// Both arguments are taken by value because the coroutine suspends at each router call and must
// own what it still reads afterwards.
Task<void> cleanupUnusedPolicies(TargetSet inForce, std::vector<std::string> names) {
    for (const std::string& name : names) {
        // The name is pasted into a command line, so one with a space or a quote would change the
        // command; such names are skipped.
        if (inForce.contains(name) || !isSingleWord(name)) continue;
        std::string command = "no ip policy " + name;
        CommandResult removed = co_await router::executeRCICommand(std::move(command));
        if (removed.error) continue;
        // The absence of an error is not enough: the output must confirm the removal, in English
        // or in Russian, before the configuration is saved.
        if (removed.output.find("Removed policy") == std::string::npos &&
            removed.output.find("удалена") == std::string::npos)
            continue;
        [[maybe_unused]] auto saved = co_await router::saveRCIConfiguration();
    }
}

// With the order "A, B,C,A" and the names A and C the result is "A,C,A": B goes, the spaces go,
// the repeat stays.
std::string prunePolicyOrder(std::string_view order, const std::vector<std::string>& names) {
    TargetSet known(names.begin(), names.end());
    std::string pruned;
    for (std::string_view part : splitString(order, ',')) {
        part = trimSpace(part);
        if (part.empty() || !known.contains(part)) continue;
        if (!pruned.empty()) pruned += ',';
        pruned += part;
    }
    return pruned;
}

std::uint64_t listsRevision(history::Store* store) {
    // Without a history the revision is 0, the same as for a history with no lists recorded yet.
    if (store == nullptr) return 0;
    auto newest = store->newest(kListsArea);
    return newest ? newest->id : 0;
}

Task<void> configHandler(Request&, Response& response, const PanelContext& context) {
    // A settings file that stops early still names the CIDR list as far as it was read.
    const ZvCoreConfig settings = loadZvCoreConfig().config;
    auto domainText = readListFile(context.domainListPath);
    if (!domainText) {
        respondError(response, kDomainReadFailed, 500);
        co_return;
    }
    std::string cidrText;
    if (settings.cidr) {
        // An unreadable CIDR list is shown as empty text instead of failing the page; a save with
        // an empty CIDR text leaves that file untouched.
        if (auto read = readFileContent(settings.cidrFile, kSaveBodyLimit)) cidrText = std::move(*read);
    }
    nlohmann::ordered_json reply;
    reply["domainFile"] = std::move(*domainText);
    reply["cidrFile"] = std::move(cidrText);
    reply["cidrEnabled"] = settings.cidr;
    // The page sends this number back as its base revision, which is how a later save notices that
    // the lists have moved on.
    reply["revision"] = listsRevision(context.history);
    respondJSON(response, reply);
}

Task<Result<ListsSaved>> saveListsAndRestart(std::string domainListFile, std::string domainText, std::string cidrText,
                                             std::optional<std::uint64_t> baseRevision, history::Origin origin) {
    // Held until the coroutine ends, so the revision check, the writes, the recording and the
    // restart of one save cannot mix with another's.
    AsyncMutex::Guard saving = co_await listsSaveMutex().lock();
    ListsSaved saved;
    // A save without a base revision skips this check and overwrites whatever is there; the
    // automatic restore relies on that.
    if (baseRevision && *baseRevision != listsRevision(origin.store)) {
        saved.conflict = true;
        co_return saved;
    }
    // The names must be taken before the files change.
    std::vector<std::string> oldNames = getPolicyNames(domainListFile);
    // The old CIDR text must come from the file the settings named before the save, so they are
    // loaded here and again after the domain list is written.
    const ZvCoreConfigLoad before = loadZvCoreConfig();
    const bool cidrBefore = !before.error && before.config.cidr;
    std::map<std::string, std::string> oldTexts;
    if (origin.store) {
        // An old list that cannot be read is taken as empty, so the summary then counts all its
        // entries as added.
        oldTexts[kDomainsText] = readListFile(domainListFile).value_or(std::string());
        if (cidrBefore) oldTexts[kCidrText] = readListFile(before.config.cidrFile).value_or(std::string());
    }

    if (auto written = writeFileContent(domainListFile, domainText); !written) {
        logLine("failed to save domain list: " + written.error().message);
        co_return fail(std::string(kDomainWriteFailed));
    }

    const ZvCoreConfigLoad settings = loadZvCoreConfig();
    bool cidrWritten = false;
    // An empty CIDR text means "leave the file as it is", not "clear it".
    if (!settings.error && settings.config.cidr && !cidrText.empty()) {
        if (auto written = writeFileContent(settings.config.cidrFile, cidrText); !written) {
            logLine("failed to save CIDR list: " + written.error().message);
            co_return fail(std::string(kCidrWriteFailed));
        }
        cidrWritten = true;
    }

    // A policy stays while either list still routes into it. The daemon reads the CIDR
    // list while the settings enable it: the new text when one was written, otherwise
    // the file as it stays on disk. A partly read settings file counts too, since
    // keeping a policy is the safe side.
    TargetSet inForce = extractActivePolicies(domainText);
    if (settings.config.cidr) {
        if (cidrWritten) {
            addAll(inForce, cidrTargetsInForce(cidrText));
        } else {
            // The result is ignored: a CIDR file that cannot be opened simply keeps no further
            // policies.
            scanListFile(settings.config.cidrFile, inForce, cidrLineTargetInForce);
        }
    }

    // Counting and writing multi-megabyte texts goes on beside the restart; the texts move
    // there, so no copy of them is made.
    history::BackgroundRecording recording;
    if (origin.store) {
        // The lists as the daemon now reads them: a CIDR text not written stays as it was.
        history::NewRevision change{kListsArea, {}, {}, false, {}};
        // The text may be moved away only now, after the file was written and the names in force
        // were copied out of it.
        change.files[kDomainsText] = std::move(domainText);
        if (settings.config.cidr) {
            change.files[kCidrText] =
                cidrWritten ? std::move(cidrText) : readListFile(settings.config.cidrFile).value_or(std::string());
        }
        recording = history::recordInBackground(origin, std::move(change), std::move(oldTexts), summariseLists);
    }
    // Swapping with an empty string gives up any buffer not moved into the recording, so it is not
    // held through the router calls and the restart.
    std::string().swap(domainText);
    std::string().swap(cidrText);

    // Compares the names from before the save with the targets in force now, so a policy goes both
    // when its lines were deleted and when they were all switched off.
    co_await cleanupUnusedPolicies(std::move(inForce), std::move(oldNames));

    {
        // This block ends before the restart, so the settings mutex is not held while the service
        // comes back up.
        AsyncMutex::Guard guard = co_await zvCoreConfigMutex().lock();
        // Loaded again under the lock, because the steps awaited since the last load left time for
        // the file to change, and the whole configuration is written back.
        ZvCoreConfigLoad current = loadZvCoreConfig();
        if (!current.error && !current.config.policyOrder.empty()) {
            // getPolicyNames also counts switched-off entries, so a target keeps its place in the
            // order while its lines are off and loses it once neither list names it.
            current.config.policyOrder = prunePolicyOrder(current.config.policyOrder, getPolicyNames(domainListFile));
            [[maybe_unused]] auto saved = saveZvCoreConfig(current.config);
        }
    }

    saved.restart = co_await restartServiceProperly();
    // Waiting for the recording after the restart lets the two overlap. The revision must be
    // complete before its predecessor and the newest id are looked up.
    saved.revision = co_await recording.recorded();
    // An id of 0 means no revision was recorded. The store is used below without a null check, so
    // a non-zero id must imply that there is one.
    if (saved.revision.id != 0) {
        if (auto before = origin.store->previous(saved.revision.id)) saved.previous = before->id;
    }
    saved.current = listsRevision(origin.store);
    // Stores with the revision whether the daemon came up with it, preferring the details to the
    // short message.
    history::recordOutcome(origin, saved.revision, saved.restart.success,
                           saved.restart.details.empty() ? saved.restart.message : saved.restart.details);
    if (!saved.restart.success) saved.lastWorking = history::lastWorking(origin, kListsArea);
    co_return saved;
}

Task<void> saveHandler(Request& request, Response& response, const PanelContext& context) {
    if (request.bodyTooLarge) {
        respondSaveFailure(response, kDecodeFailed);
        co_return;
    }
    // The body is moved in so the decoder can reuse its buffer; request.body must not be read
    // after this.
    auto decoded = decodeSaveRequest(std::move(request.body));
    if (!decoded) {
        respondSaveFailure(response, kDecodeFailed);
        co_return;
    }
    history::Origin origin{context.history, "/save"};
    auto saved = co_await saveListsAndRestart(context.domainListPath, std::move(decoded->domainFile),
                                              std::move(decoded->cidrFile), decoded->baseRevision, origin);
    if (!saved) {
        respondSaveFailure(response, saved.error().message);
        co_return;
    }
    if (saved->conflict) {
        nlohmann::ordered_json reply;
        reply["success"] = false;
        reply["conflict"] = true;
        reply["message"] = kListsChanged;
        // Sends the revision that is current now, not the outdated base the page sent.
        reply["revision"] = listsRevision(context.history);
        respondJSON(response, reply);
        response.status = 409;
        co_return;
    }
    nlohmann::ordered_json reply = listsSavedJson(*saved);
    // lastWorking is dereferenced below without a check, so texts may come back only when it is
    // set.
    if (auto texts = history::automaticRestore(origin, saved->lastWorking)) {
        // operator[] turns a missing role into empty text, which for the CIDR list means the file
        // is left alone.
        std::string domains = (*texts)[kDomainsText];
        std::string cidr = (*texts)[kCidrText];
        history::Origin again{context.history, history::restoreCause(saved->lastWorking->id)};
        // The first save has returned and released the saves mutex, so this one can take it. It
        // passes no base revision because the failed save may have just recorded a new one.
        auto restored = co_await saveListsAndRestart(context.domainListPath, std::move(domains), std::move(cidr),
                                                     std::nullopt, std::move(again));
        reply["autoRestored"] = autoRestoredJson(*saved->lastWorking, restored && restored->restart.success,
                                                 restored ? restored->restart.message : restored.error().message);
        // The restore may have recorded a revision of its own, so the page needs that one as its
        // next base; if the restore failed to write, the first save's number stays.
        if (restored) reply["revision"] = restored->current;
    }
    respondJSON(response, reply);
}

}  // namespace zv::daemon
