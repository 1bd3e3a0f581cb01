/*
 * Detects what a change did to an Xray document and to the routing file by comparing their stored
 * texts before and after, and records one revision for each that differs. The three coroutines at
 * the end share one order: snapshot, awaited operation, then recording, which is skipped when the
 * operation reports an error. Ids of recorded revisions wait in one process-wide list until the
 * background restart ends. Its listener then writes the outcome into the history and passes each
 * id on to restartEnded.
 */
#include "proxy/config_history.h"

#include "common/files.h"
#include "history/summary.h"
#include "proxy/config_directory.h"
#include "proxy/config_store.h"
#include "proxy/failed_restart.h"
#include "proxy/names.h"
#include "proxy/router_interfaces.h"
#include "proxy/xray_service.h"

#include <vector>

namespace zv::proxy {

namespace {

constexpr std::size_t kReadLimit = 8u << 20;  // far above any document of ours

// A failed read and an absent file both come back as nullopt; callers see only whether there is
// text.
std::optional<std::string> readIfThere(const std::string& path) {
    auto text = readFileIfPresent(path, kReadLimit);
    if (!text || !*text) return std::nullopt;
    return std::move(**text);
}

std::string routingPath() { return std::string(kXrayConfigDirectory) + "/" + kRoutingFileName; }

struct AwaitingOutcome {
    history::Store* store;
    std::uint64_t id;
};

std::vector<AwaitingOutcome>& awaitingOutcome() {
    static std::vector<AwaitingOutcome> waiting;
    return waiting;
}

// Every change restarts Xray in the background after the reply; its revisions learn the
// outcome when that restart ends.
void outcomeOnRestart(const history::Origin& origin, const history::Recorded& recorded) {
    // An id queued while no restart is running would sit in the list and take the outcome of some
    // later, unrelated restart.
    if (origin.store == nullptr || recorded.id == 0 || !backgroundRestartRunning()) return;
    // The static initialiser installs the listener once, on first use. The lambda captures
    // nothing, so it can outlive this call.
    static const bool listening = [] {
        setBackgroundRestartListener([](bool alive, std::string text) {
            // The list is emptied before the entries are handled, because restartEnded can start
            // an automatic restore whose save queues new ids here. Those belong to the next
            // restart and must not be dropped or given this outcome.
            auto waiting = std::move(awaitingOutcome());
            awaitingOutcome().clear();
            for (const AwaitingOutcome& w : waiting) {
                history::Recorded recorded{w.id, {}};
                history::recordOutcome(history::Origin{w.store, {}}, recorded, alive,
                                       alive ? "Xray запущен" : "Xray не запущен: " + text);
            }
            // A second loop, since restartEnded searches the store for the newest working
            // revision: every outcome of this restart has to be written before the first search.
            for (const AwaitingOutcome& w : waiting) restartEnded(*w.store, w.id, alive);
        });
        return true;
    }();
    (void)listening;
    awaitingOutcome().push_back({origin.store, recorded.id});
}

// The first warning and the first non-zero id win. recordXrayChange passes the document before the
// routing file, so when both changed, the document's id is the one reported, yet both are queued
// for the restart's outcome.
void keep(XrayRecorded& result, const history::Origin& origin, const history::Recorded& recorded) {
    if (result.warning.empty()) result.warning = recorded.warning;
    if (result.revision == 0) result.revision = recorded.id;
    outcomeOnRestart(origin, recorded);
}

template <class Outcome>
void keepRecorded(Recorded<Outcome>& result, XrayRecorded recorded) {
    result.historyWarning = std::move(recorded.warning);
    result.revision = recorded.revision;
}

}  // namespace

std::string xrayArea(const std::string& name) { return name == "routing" ? kRoutingArea : "xray:" + name; }

// The name is checked before documentPathOf joins it into a path. "xray:work" gives "work" only
// while work.json or work_config.json exists.
std::optional<std::string> restorableName(std::string_view area) {
    if (area == kRoutingArea) return std::string("routing");
    if (!area.starts_with("xray:")) return std::nullopt;
    std::string name(area.substr(5));
    if (!isPlainFileNameComponent(name) || !documentPathOf(name)) return std::nullopt;
    return name;
}

std::optional<std::string> documentPathOf(const std::string& name) {
    const std::string directory = kXrayConfigDirectory;
    for (const std::string& path : {directory + "/" + name + ".json", directory + "/" + name + "_config.json"})
        if (pathExists(path)) return path;
    return std::nullopt;
}

// Has to run before the operation: afterwards the previous texts, including that of a deleted
// document, can no longer be read from disk.
XraySnapshot snapshotXray(const std::string& name) {
    XraySnapshot snapshot;
    if (auto path = documentPathOf(name)) snapshot.document = readIfThere(*path);
    snapshot.routing = readIfThere(routingPath());
    return snapshot;
}

XrayRecorded recordXrayChange(const history::Origin& origin, const std::string& name, const XraySnapshot& before) {
    XrayRecorded result;
    if (origin.store == nullptr) return result;
    const std::string area = xrayArea(name);
    // For "routing" the document lookup could land on routing_config.json itself, so this step is
    // skipped and the file is recorded once, by the routing step below.
    if (area != kRoutingArea) {
        auto path = documentPathOf(name);
        std::optional<std::string> after = path ? readIfThere(*path) : std::nullopt;
        // Two empty optionals compare equal, so one test covers creation, edit and deletion.
        // Inside the branch at least one side has text, which is why before.document can be
        // dereferenced when after is empty.
        if (after != before.document) {
            history::NewRevision change{area, {}, {}, !after, {}};
            const std::string& text = after ? *after : *before.document;
            change.summary = after ? history::lineChangesSummary(before.document.value_or(""), *after) : "удалена";
            change.files[kDocumentText] = text;
            // The earlier text is handed over only for an edit. A creation has none, and for a
            // deletion it is already stored as the revision's own text.
            std::map<std::string, std::string> old;
            if (before.document && after) old[kDocumentText] = *before.document;
            keep(result, origin, history::recordChange(origin, std::move(change), std::move(old)));
        }
    }
    std::optional<std::string> routing = readIfThere(routingPath());
    // Only a routing file that has text now is recorded; its absence after the change makes no
    // revision.
    if (routing && routing != before.routing) {
        history::NewRevision change{kRoutingArea, {}, history::lineChangesSummary(before.routing.value_or(""), *routing),
                                    false, {{kRoutingText, *routing}}};
        std::map<std::string, std::string> old;
        if (before.routing) old[kRoutingText] = *before.routing;
        keep(result, origin, history::recordChange(origin, std::move(change), std::move(old)));
    }
    return result;
}

// Parameters are taken by value so that they live in the coroutine frame across the co_await. The
// name is copied into the call, not moved, because recording needs it afterwards.
Task<Recorded<OperationOutcome>> saveDocumentRecorded(std::string name, std::string text, history::Origin origin) {
    const XraySnapshot before = snapshotXray(name);
    auto outcome = co_await saveAndTestJSON(name, std::move(text));
    Recorded<OperationOutcome> result{std::move(outcome), {}};
    if (!result.outcome.error) keepRecorded(result, recordXrayChange(origin, name, before));
    co_return result;
}

Task<Recorded<CreateOutcome>> createInterfaceRecorded(std::string name, std::vector<std::string> links,
                                                      std::string strategy, std::string bridgeAddress,
                                                      history::Origin origin) {
    const XraySnapshot before = snapshotXray(name);
    auto outcome = co_await createInterfaceMulti(name, std::move(links), std::move(strategy), std::move(bridgeAddress));
    Recorded<CreateOutcome> result{std::move(outcome), {}};
    if (!result.outcome.error) keepRecorded(result, recordXrayChange(origin, name, before));
    co_return result;
}

Task<Recorded<OperationOutcome>> deleteInterfaceRecorded(std::string name, history::Origin origin) {
    const XraySnapshot before = snapshotXray(name);
    auto outcome = co_await deleteInterface(name);
    Recorded<OperationOutcome> result{std::move(outcome), {}};
    // On an error the result keeps revision 0 and an empty warning, so addHistoryMembers adds
    // nothing to the reply.
    if (!result.outcome.error) keepRecorded(result, recordXrayChange(origin, name, before));
    co_return result;
}

}  // namespace zv::proxy
