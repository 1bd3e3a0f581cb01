/*
 * Rebuilds an interface's Xray document from its subscriptions and keeps the record in step with
 * it. refreshSubscription checks the stored hash, downloads the links without holding the mutex
 * and passes them to applyRefresh, which takes the mutex, reads record and document again, picks
 * servers, rebuilds, and saves if the text differs. documentHash ties the two files together: a
 * document with another hash counts as edited by hand and is replaced only under force.
 * createInterfaceWithSource writes the first record once the interface exists, and
 * deleteInterfaceWithSource removes it once the document is gone.
 */
#include "proxy/subscription_refresh.h"

#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "history/blobs.h"
#include "proxy/subscriptions.h"
#include "proxy/xray_documents.h"

#include <ctime>
#include <memory>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace zv::proxy {

namespace {

using nlohmann::json;

constexpr std::size_t kDocumentReadLimit = 8u << 20;  // far above any document of ours

struct Inbound {
    int port = 0;
    std::string user;
    std::string password;
};

// Takes port and account from the first inbound of the current document, so that a rebuild can
// keep the interface's local listener as it was. A missing port is an error; a missing account
// gives an empty user and password.
Result<Inbound> socksInboundOf(const std::string& document) {
    auto parsed = parseJson(document);
    if (!parsed) return std::unexpected(parsed.error());
    const json& object = *parsed;
    // find on a JSON value that is not an object returns end(), so it may run before the is_object
    // test.
    const auto inbounds = object.find("inbounds");
    if (!object.is_object() || inbounds == object.end() || !inbounds->is_array() || inbounds->empty()) {
        return fail("the document has no inbound");
    }
    const json& inbound = inbounds->front();
    const auto port = inbound.find("port");
    if (!inbound.is_object() || port == inbound.end() || !port->is_number_integer()) return fail("the inbound has no port");
    Inbound result{port->get<int>(), {}, {}};
    const json accounts = inbound.value("settings", json::object()).value("accounts", json::array());
    if (accounts.is_array() && !accounts.empty() && accounts.front().is_object()) {
        result.user = accounts.front().value("user", "");
        result.password = accounts.front().value("pass", "");
    }
    return result;
}

// A failed read and an absent file both come back as nullopt, so callers cannot tell them apart.
std::optional<std::string> readDocument(const std::string& path) {
    auto text = readFileIfPresent(path, kDocumentReadLimit);
    if (!text || !*text) return std::nullopt;
    return std::move(**text);
}

// Only one refresh per interface at a time; a second is answered at once.
std::set<std::string>& refreshesRunning() {
    static std::set<std::string> names;
    return names;
}

// Keeps the interface's entry in refreshesRunning while the object lives, so each co_return after
// its construction clears it. It holds its own copy of the name because refreshSubscription moves
// its name away before the entry is erased. Copying is deleted, as a destroyed copy would erase
// the entry early.
struct RunningRefresh {
    explicit RunningRefresh(std::string name) : name_(std::move(name)) { refreshesRunning().insert(name_); }
    ~RunningRefresh() { refreshesRunning().erase(name_); }
    RunningRefresh(const RunningRefresh&) = delete;
    RunningRefresh& operator=(const RunningRefresh&) = delete;

private:
    std::string name_;
};

// rememberOutcome stores message as lastOutcome, and the mere presence of error makes it store
// lastFailed as true.
RefreshOutcome failedRefresh(std::string message, std::string error) {
    return RefreshOutcome{std::move(message), false, false, Error{std::move(error)}, {}};
}

// Remembers the outcome in the record, under subscriptionDocumentMutex; a record that cannot be written is only logged: the
// document, not the record, is what Xray runs.
void rememberOutcome(SubscriptionRecord record, const RefreshOutcome& outcome) {
    record.lastRefresh = static_cast<std::int64_t>(std::time(nullptr));
    record.lastOutcome = outcome.message;
    record.lastFailed = outcome.error.has_value();
    if (auto written = subscriptionRecords().write(record); !written) {
        logLine("proxy: failed to write the subscription record of " + record.name + ": " + written.error().message);
    }
}

RefreshOutcome editedByHand() {
    RefreshOutcome outcome = failedRefresh("Документ изменён вручную: обновление из подписки его перезапишет", "edited by hand");
    outcome.editedByHand = true;
    return outcome;
}

// One failing address fails the whole fetch: a rebuild from the rest would drop that
// subscription's servers. Links are joined in the order of the addresses, which matters in simple
// mode, where the first link that parses wins. The parameters are taken by value so that they live
// in the coroutine across each co_await.
Task<Result<std::vector<std::string>>> fetchAll(std::vector<std::string> addresses, std::string name) {
    std::vector<std::string> links;
    for (const auto& address : addresses) {
        auto fetched = co_await fetchSubscriptionLinks(address);
        // Addresses carry private tokens: the log names the host only.
        const std::string host = subscriptionHost(address);
        if (!fetched) {
            logLine("proxy: refresh of " + name + ": subscription at " + host + " failed: " + fetched.error().message);
            co_return fail("Ошибка загрузки подписки " + host + ": " + fetched.error().message);
        }
        links.insert(links.end(), std::make_move_iterator(fetched->begin()), std::make_move_iterator(fetched->end()));
    }
    co_return links;
}

Task<RefreshOutcome> applyRefresh(std::string name, bool force, std::vector<std::string> offered,
                                  history::Origin origin) {
    const auto& records = subscriptionRecords();
    auto guard = co_await subscriptionDocumentMutex().lock();
    // Read again under the lock: the interface may have been deleted or edited meanwhile.
    auto record = records.read(name);
    if (!record) co_return failedRefresh("Интерфейс удалён или создан не из подписки", "no subscription record");
    // Needed under force too, because rebuildDocument takes the port and account from it.
    const auto current = readDocument(records.documentPath(name));
    if (!current) co_return failedRefresh("Интерфейс удалён или создан не из подписки", "no document");
    if (!force && history::contentHash(*current) != record->documentHash) co_return editedByHand();

    RefreshOutcome outcome;
    const auto chosen = chooseServers(*record, offered);
    auto rebuilt = chosen.empty() ? Result<std::string>(fail("no server chosen")) : rebuildDocument(*record, chosen, *current);
    // A failed rebuild travels on as the error of stored, so the one !stored branch below reports
    // both kinds of failure.
    auto stored = rebuilt ? storedForm(*rebuilt) : Result<std::string>(std::unexpected(rebuilt.error()));
    // Tested before chosen, because extraLinks alone can fill chosen: with 1 pasted link and 0
    // offered ones, the rebuild would otherwise reduce the interface to the pasted link.
    if (offered.empty()) {
        outcome = failedRefresh("Подписка не содержит ни одного сервера", "empty subscription");
    } else if (chosen.empty()) {
        outcome = failedRefresh("В подписке не осталось выбранных серверов", "no chosen server left");
    } else if (!stored) {
        outcome = failedRefresh("Ошибка парсинга ссылок: " + stored.error().message, stored.error().message);
    } else if (*stored == *current) {
        outcome = RefreshOutcome{kUnchanged, false, false, std::nullopt, {}};
    } else {
        // The full rebuilt text goes to the save, "routing" included; the stripped form serves
        // only for the comparison above.
        auto saved = co_await saveDocumentRecorded(name, std::move(*rebuilt), std::move(origin));
        if (saved.outcome.error) {
            outcome = failedRefresh(std::move(saved.outcome.message), saved.outcome.error->message);
        } else {
            // The hash is taken from the file as read back, not from the text passed in, since the
            // two may differ. Hashing the passed text could make the next refresh take the panel's
            // own document for one edited by hand.
            const auto written = readDocument(records.documentPath(name));
            record->documentHash = history::contentHash(written.value_or(""));
            outcome = RefreshOutcome{"Обновлено из подписки", true, false, std::nullopt, std::move(saved.historyWarning)};
        }
    }
    rememberOutcome(std::move(*record), outcome);
    co_return outcome;
}

}  // namespace

// Pasted links come first and are kept whatever was ticked, but they count towards the limit: with
// 2 of them, at most kMaxBalancerOutbounds minus 2 offered links join. Offered links keep their
// order, and those past the limit are dropped. The result is empty when nothing was pasted and no
// offered link qualifies.
std::vector<std::string> chooseServers(const SubscriptionRecord& record, const std::vector<std::string>& offered) {
    std::vector<std::string> links = record.extraLinks;
    std::unordered_set<std::string> ticked(record.chosen.begin(), record.chosen.end());
    for (const auto& link : offered) {
        if (links.size() >= kMaxBalancerOutbounds) break;
        if (!record.allServers) {
            // Compared by identity and not by link text, so a server stays chosen when only its
            // remark changes. A link that does not parse has no identity and is skipped; with
            // allServers it goes through to the rebuild.
            const auto identity = serverIdentity(link);
            if (!identity || !ticked.contains(*identity)) continue;
        }
        links.push_back(link);
    }
    return links;
}

// Name, mode and strategy come from the record, the listener from the current document, and only
// the servers from links.
Result<std::string> rebuildDocument(const SubscriptionRecord& record, const std::vector<std::string>& links,
                                    const std::string& current) {
    auto inbound = socksInboundOf(current);
    if (!inbound) return std::unexpected(inbound.error());
    if (record.mode == "balancer") {
        return generateBalancedConfig(links, record.name, inbound->port, inbound->user, inbound->password, record.strategy);
    }
    // A single-server interface keeps one server: the first that parses.
    Error last{"no links"};
    for (const auto& link : links) {
        auto document = generateJSONFromLink(record.name, link, inbound->port, inbound->user, inbound->password);
        if (document) return document;
        // If no link parses, the caller gets the error of the last one tried; with 3 bad links,
        // that of the third.
        last = document.error();
    }
    return std::unexpected(last);
}

// Gives the text a generated document is expected to have on disk: without "routing" and in the
// indented layout. Without this step applyRefresh would see a difference in each unchanged
// document that was generated with "routing".
Result<std::string> storedForm(const std::string& document) {
    auto parsed = parseJson(document);
    if (!parsed) return std::unexpected(parsed.error());
    parsed->erase("routing");
    return indentedJson(*parsed);
}

// Counts all entries of "outbounds", whatever their protocol. A document that is absent,
// unreadable or not of the expected shape gives 0.
std::size_t countDocumentServers(const std::string& name) {
    const auto text = readDocument(subscriptionRecords().documentPath(name));
    if (!text) return 0;
    auto parsed = parseJson(*text);
    if (!parsed || !parsed->is_object()) return 0;
    const auto outbounds = parsed->find("outbounds");
    return outbounds != parsed->end() && outbounds->is_array() ? outbounds->size() : 0;
}

Task<RefreshOutcome> refreshSubscription(std::string name, bool force, history::Origin origin) {
    // No co_await stands between this test and the insertion below, so another coroutine on the
    // same thread cannot start the same refresh in between.
    if (refreshesRunning().contains(name)) co_return failedRefresh("Обновление уже выполняется", "refresh running");
    RunningRefresh running(name);

    const auto& records = subscriptionRecords();
    auto record = records.read(name);
    if (!record) co_return failedRefresh("Интерфейс удалён или создан не из подписки", "no subscription record");
    // Checked before the download too, so an edited document costs no fetch.
    if (!force) {
        const auto current = readDocument(records.documentPath(name));
        if (!current || history::contentHash(*current) != record->documentHash) {
            auto guard = co_await subscriptionDocumentMutex().lock();
            auto outcome = editedByHand();
            // The record is read again under the lock, and nothing is written if it is gone;
            // saving the earlier copy could bring back a record deleted meanwhile.
            if (auto again = records.read(name)) rememberOutcome(std::move(*again), outcome);
            co_return outcome;
        }
    }

    auto offered = co_await fetchAll(record->addresses, name);
    if (!offered) {
        auto guard = co_await subscriptionDocumentMutex().lock();
        RefreshOutcome outcome = failedRefresh(offered.error().message, offered.error().message);
        // The download ran without the lock, so the record read before it may be stale; writing
        // that copy would undo changes made in the meantime.
        if (auto again = records.read(name)) rememberOutcome(std::move(*again), outcome);
        co_return outcome;
    }
    // applyRefresh takes the mutex itself, so it must not be held here.
    co_return co_await applyRefresh(std::move(name), force, std::move(*offered), std::move(origin));
}

Task<Recorded<CreateOutcome>> createInterfaceWithSource(std::string name, std::vector<std::string> links,
                                                        std::string strategy, SubscriptionSource source,
                                                        std::string bridgeAddress, history::Origin origin) {
    // The creation itself runs unlocked (creations wait for each other enough already): until
    // the record below is written, a refresh finds the old record's hash differ from the new
    // document and leaves it alone.
    auto created = co_await createInterfaceRecorded(name, links, strategy, std::move(bridgeAddress), std::move(origin));
    if (created.outcome.error) co_return created;
    auto guard = co_await subscriptionDocumentMutex().lock();
    const auto& records = subscriptionRecords();
    if (source.addresses.empty()) {
        // A new interface under an old name starts without the old one's source.
        if (auto removed = records.remove(name); !removed) logLine("proxy: " + removed.error().message);
        co_return created;
    }

    SubscriptionRecord record;
    record.name = name;
    record.addresses = std::move(source.addresses);
    record.strategy = std::move(strategy);
    record.mode = created.outcome.mode;
    record.allServers = source.allServers;
    // Filled before extraLinks is moved away on the next line.
    const std::unordered_set<std::string> pasted(source.extraLinks.begin(), source.extraLinks.end());
    record.extraLinks = std::move(source.extraLinks);
    if (!record.allServers) {
        for (const auto& link : links) {
            // Pasted links stay in extraLinks and are kept on each refresh, so they need no
            // identity among the chosen; listing them could add the server twice if the
            // subscription offers it as well.
            if (pasted.contains(link)) continue;
            if (auto identity = serverIdentity(link)) record.chosen.push_back(std::move(*identity));
        }
    }
    // Read back from disk for the same reason as in applyRefresh: later checks hash the file, not
    // the generated text.
    const auto written = readDocument(records.documentPath(name));
    record.documentHash = history::contentHash(written.value_or(""));
    // The interface already exists at this point, so a failed write does not turn the creation
    // into an error; it only adds a note to the message.
    if (auto saved = records.write(record); !saved) {
        logLine("proxy: failed to write the subscription record of " + name + ": " + saved.error().message);
        created.outcome.message += " (источник подписки не сохранён)";
    }
    co_return created;
}

// The mutex is held from before the deletion until the record is dealt with, so a refresh cannot
// write the document or the record in between. If the document is still there afterwards, the
// record stays with it.
Task<Recorded<OperationOutcome>> deleteInterfaceWithSource(std::string name, history::Origin origin) {
    auto guard = co_await subscriptionDocumentMutex().lock();
    auto deleted = co_await deleteInterfaceRecorded(name, std::move(origin));
    // The record goes with the panel document, even when a later step of the deletion failed.
    if (!pathExists(subscriptionRecords().documentPath(name))) {
        if (auto removed = subscriptionRecords().remove(name); !removed) logLine("proxy: " + removed.error().message);
    }
    co_return deleted;
}

}  // namespace zv::proxy
