/*
 * Serves the stored change history: a paged list, one revision with the texts before it, the state
 * of a restart, and restoring. Each handler turns its query, path or body into checked values
 * before it asks the store for anything. A restore does not write files here; it picks the
 * workflow by the revision's area and hands it an Origin carrying the store and a restore cause.
 * The list and revision routes refuse with respondError, while restore and outcome answer refusals
 * as JSON with success false and a status.
 */
#include "history_routes.h"

#include "common/json.h"
#include "daemon/list_history.h"
#include "daemon/list_routes.h"
#include "daemon/daemon_routes.h"
#include "daemon/settings_change.h"
#include "panel/panel_routes.h"
#include "proxy/config_history.h"
#include "proxy/failed_restart.h"
#include "proxy/names.h"
#include "server/forms.h"
#include "server/reply.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace zv {

namespace {

using nlohmann::ordered_json;

constexpr std::size_t kDefaultPage = 50;
// A larger limit is cut to this, not refused: limit=9999 asks the store for 500.
constexpr std::size_t kMaxPage = 500;
constexpr std::string_view kBadId = "Неверный номер версии";
constexpr std::string_view kUnknownId = "Версия не найдена";

// Shared by the list and the single revision; revisionHandler overwrites "usable" afterwards with
// what reading the texts showed.
ordered_json revisionJson(const history::Revision& r) {
    ordered_json item;
    item["id"] = r.id;
    item["time"] = r.time;
    item["area"] = r.area;
    item["cause"] = r.cause;
    item["summary"] = r.summary;
    item["outcome"] = history::outcomeName(r.outcome);
    item["outcomeText"] = r.outcomeText;
    item["deleted"] = r.deleted;
    item["usable"] = r.usable;
    return item;
}

ordered_json failure(std::string_view message) { return ordered_json{{"success", false}, {"message", message}}; }

// The status is set last, so it holds even if respondJSON puts one of its own there.
void respondStatus(Response& response, const ordered_json& reply, int status) {
    respondJSON(response, reply);
    response.status = status;
}

// The revision an acting or asking route names; otherwise it has answered 400 (no id) or
// 404 (none such).
std::optional<history::Revision> revisionOrRefusal(Response& response, history::Store& store, std::optional<std::uint64_t> id) {
    // Without an id the store is not asked, and the test of id below tells the two refusals apart.
    // On an empty result the response is already filled, so the caller just returns.
    auto revision = id ? store.find(*id) : std::nullopt;
    if (!id) respondStatus(response, failure(kBadId), 400);
    else if (!revision) respondStatus(response, failure(kUnknownId), 404);
    return revision;
}

// A query count: absent gives the default; anything but digits is an error.
std::optional<std::size_t> countParameter(const std::vector<std::pair<std::string, std::string>>& query,
                                          std::string_view name, std::size_t absent) {
    auto value = firstValue(query, name);
    if (!value) return absent;
    // Nine digits at most keep std::stoul from throwing: 999999999 fits even a 32-bit unsigned
    // long. The digit test also shuts out the sign and leading blanks that stoul itself would
    // accept.
    if (value->empty() || value->size() > 9 || !std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<std::size_t>(std::stoul(*value));
}

// The empty area passes because listHandler uses it when the parameter is absent. Any name after
// "xray:" passes too, whether or not the store has revisions for it.
bool knownArea(std::string_view area) {
    return area.empty() || area == daemon::kListsArea || area == daemon::kDaemonArea || area == panel::kPanelArea ||
           area == "routing" || area == "xray" || area.starts_with("xray:");
}

Task<void> listHandler(Request& request, Response& response, history::Store& store) {
    auto query = parseUrlEncoded(request.rawQuery);
    if (!query) {
        respondError(response, "bad request", 400);
        co_return;
    }
    const std::string area = firstValue(*query, "area").value_or("");
    auto offset = countParameter(*query, "offset", 0);
    auto limit = countParameter(*query, "limit", kDefaultPage);
    // These test whether the optionals hold a value, not the numbers in them, so offset=0 is
    // accepted.
    if (!offset || !limit || !knownArea(area)) {
        respondError(response, "bad request", 400);
        co_return;
    }
    auto page = store.list(area, *offset, std::min(*limit, kMaxPage));
    ordered_json list = ordered_json::array();
    for (const auto& r : page.items) list.push_back(revisionJson(r));
    ordered_json reply;
    reply["total"] = page.total;
    reply["revisions"] = std::move(list);
    respondJSON(response, reply);
}

ordered_json textsJson(const std::map<std::string, std::string>& texts) {
    // Starting from an object makes an empty map come out as {} and not as null.
    ordered_json files = ordered_json::object();
    for (const auto& [name, text] : texts) files[name] = text;
    return files;
}

Task<void> revisionHandler(Request& request, Response& response, history::Store& store) {
    // Cuts the route's prefix off: "/history/12" leaves "12". Anything further, as in "12/x",
    // fails in parseRevisionId because of the non-digit.
    auto id = parseRevisionId(std::string_view(request.path).substr(std::string_view("/history/").size()));
    if (!id) {
        respondError(response, kBadId, 400);
        co_return;
    }
    auto revision = store.find(*id);
    if (!revision) {
        respondError(response, kUnknownId, 404);
        co_return;
    }
    ordered_json reply = revisionJson(*revision);
    auto texts = store.contents(*id);
    // Replaces the flag from the record with the result of really reading the texts. If that
    // failed, the reply still describes the revision, with usable false, empty files and the
    // error.
    reply["usable"] = texts.has_value();
    reply["files"] = texts ? textsJson(*texts) : ordered_json::object();
    if (!texts) reply["error"] = texts.error().message;
    // The revision before it in the same area, for the change view.
    if (auto before = store.previous(*id)) {
        // If the earlier texts cannot be read, previousId is still given with empty previousFiles;
        // a null previousId means that there is no earlier revision.
        auto old = store.contents(before->id);
        reply["previousId"] = before->id;
        reply["previousFiles"] = old ? textsJson(*old) : ordered_json::object();
    } else {
        reply["previousId"] = nullptr;
        reply["previousFiles"] = ordered_json::object();
    }
    respondJSON(response, reply);
}

// The checks run from cheap to costly: id, revision, deletion mark, readable texts. A refusal by
// these checks carries status 400 or 404, while an error from a workflow is told by success false
// in the reply.
Task<void> restoreHandler(Request& request, Response& response, PanelContext& context) {
    history::Store& store = *context.history;
    // An oversized body is turned into a failed decode, so it ends in the same 400 as a missing
    // id.
    auto body = request.bodyTooLarge ? Result<nlohmann::json>(fail("too large")) : decodeJsonObject(request.body);
    std::optional<std::uint64_t> id;
    // The JSON library keeps non-negative whole numbers as unsigned: 12 is taken, while -1, 1.5
    // and "12" leave the id empty. Zero is dropped on the next line, in line with parseRevisionId,
    // which does not accept it either.
    if (body && body->contains("id") && (*body)["id"].is_number_unsigned()) id = (*body)["id"].get<std::uint64_t>();
    if (id && *id == 0) id.reset();
    auto revision = revisionOrRefusal(response, store, id);
    if (!revision) co_return;
    if (revision->deleted) {
        respondStatus(response, failure("Эта версия записывает удаление; вернуть можно версию до него"), 400);
        co_return;
    }
    auto texts = store.contents(*id);
    if (!texts) {
        respondStatus(response, failure("Версия повреждена и не может быть возвращена"), 400);
        co_return;
    }
    history::Origin origin{&store, history::restoreCause(*id)};
    ordered_json reply;
    if (revision->area == daemon::kListsArea) {
        std::string domains = (*texts)[daemon::kDomainsText];
        std::string cidr = (*texts)[daemon::kCidrText];
        auto saved = co_await daemon::saveListsAndRestart(context.domainListPath, std::move(domains), std::move(cidr), std::nullopt,
                                                          std::move(origin));
        reply = saved ? daemon::listsSavedJson(*saved) : failure(saved.error().message);
    } else if (revision->area == daemon::kDaemonArea) {
        daemon::ZvCoreConfig config = daemon::parseZvCoreConfig((*texts)[daemon::kSettingsText]);
        auto applied = co_await daemon::applyZvCoreConfig(std::move(config), std::move(origin), context.domainListPath);
        reply = applied ? daemon::settingsAppliedJson(*applied) : failure(applied.error().message);
    } else if (revision->area == panel::kPanelArea) {
        auto applied = panel::applyZvWebConfig(panel::parseZvWebConfig((*texts)[panel::kPanelText]), origin);
        reply = applied ? panel::panelSettingsJson(*applied) : failure(applied.error().message);
    } else if (revision->area == proxy::kRoutingArea || revision->area.starts_with("xray:")) {
        // Router interfaces are not re-created: a document whose interface was deleted with
        // it stays deleted.
        auto name = proxy::restorableName(revision->area);
        // No name means that the document cannot come back by itself. In the message substr(5)
        // drops the "xray:" prefix, so "xray:abc" is shown as "abc".
        if (!name) {
            respondStatus(response, failure("Конфигурация " + revision->area.substr(5) + " удалена вместе с интерфейсом роутера; "
                                            "вернуть её можно, только создав интерфейс заново"), 400);
            co_return;
        }
        // Must come before the next statement, which moves the name away.
        std::string text = (*texts)[*name == "routing" ? proxy::kRoutingText : proxy::kDocumentText];
        auto saved = co_await proxy::saveDocumentRecorded(std::move(*name), std::move(text), std::move(origin));
        reply["success"] = !saved.outcome.error;
        reply["message"] = saved.outcome.message;
        proxy::addHistoryMembers(reply, saved, &store, false);
    } else {
        respondStatus(response, failure("Эту версию нельзя вернуть"), 400);
        co_return;
    }
    // Names the requested revision whatever the workflow said; success tells whether it was put
    // back.
    reply["restored"] = *id;
    respondJSON(response, reply);
}

// How the background restart after an Xray change went, asked by the page until it is
// known; after a failure, what the panel offers or already put back.
Task<void> outcomeHandler(Request& request, Response& response, history::Store& store) {
    // Each step passes an empty optional on, so a malformed query, a missing id and a bad id all
    // end in the 400 of revisionOrRefusal.
    auto query = parseUrlEncoded(request.rawQuery);
    auto text = query ? firstValue(*query, "id") : std::nullopt;
    auto id = text ? parseRevisionId(*text) : std::nullopt;
    auto revision = revisionOrRefusal(response, store, id);
    if (!revision) co_return;
    const auto followUp = proxy::restartFollowUp(store, *id);
    ordered_json reply;
    reply["id"] = *id;
    reply["pending"] = followUp.pending;
    reply["outcome"] = history::outcomeName(revision->outcome);
    reply["outcomeText"] = revision->outcomeText;
    if (followUp.lastWorking) reply["lastWorking"] = daemon::lastWorkingJson(*followUp.lastWorking);
    // An automatic restore is reported once nothing is pending, since its result may not be known
    // before.
    if (const auto& restore = followUp.automatic; restore && !followUp.pending) {
        // Revision 0 stands for a restore without a record to look up.
        auto restored = restore->revision != 0 ? store.find(restore->revision) : std::nullopt;
        // With a record, its outcome decides: a saved restore whose revision is not marked as
        // worked gives false. Without one, having been saved is enough. The message follows the
        // same split, from the record's outcome text or from the restore itself.
        const bool worked = restore->saved && (!restored || restored->outcome == history::Outcome::worked);
        std::string message = restore->saved && restored ? restored->outcomeText : restore->message;
        reply["autoRestored"] = daemon::autoRestoredJson(restore->working, worked, std::move(message));
    }
    respondJSON(response, reply);
}

}  // namespace

// Nineteen digits stay below 10^19, which fits 64 unsigned bits, so the loop cannot overflow.
// Refusing a leading zero rules out 0 itself and gives each id a single spelling. "42" is built as
// 4, then 4 * 10 + 2.
std::optional<std::uint64_t> parseRevisionId(std::string_view text) {
    if (text.empty() || text.size() > 19 || text.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Without a store no history route exists at all. The handlers keep a plain pointer to the store,
// so it must outlive the route table.
void registerHistoryRoutes(RouteTable& routes, PanelContext& context) {
    if (context.history == nullptr) return;
    auto gated = [&](std::string path, Handler handler, RouteOptions options = {}) {
        routes.handle(std::move(path), context.sessions.RequireAuth(std::move(handler)), options);
    };
    history::Store* s = context.history;
    gated("/history", onlyMethod("GET", [s](Request& q, Response& r) { return listHandler(q, r, *s); }));
    // Has to match as a prefix, since revisionHandler reads the rest of the path as the id.
    gated("/history/", onlyMethod("GET", [s](Request& q, Response& r) { return revisionHandler(q, r, *s); }));
    gated("/history/outcome", onlyMethod("GET", [s](Request& q, Response& r) { return outcomeHandler(q, r, *s); }));
    // restoreHandler looks at bodyTooLarge itself, so an oversized body has to reach it.
    gated("/history/restore", onlyMethod("POST", withContext(context, restoreHandler)),
          RouteOptions{.answersOversizeBody = true});
}

}  // namespace zv
