/*
 * Stores and reloads one JSON record per interface, and derives the server hashes kept in it.
 * write builds the object from a SubscriptionRecord; read hands it back only after decodeRecord
 * has accepted its shape and the name, the document path and the document's existence have been
 * checked. readAll runs read over the directory listing, so a record that fails these checks is
 * left out. Nothing here takes subscriptionDocumentMutex: a caller that changes document and
 * record together must hold it around its calls.
 */
#include "proxy/subscription_record.h"

#include "common/files.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/log.h"
#include "history/blobs.h"
#include "proxy/config_store.h"
#include "proxy/names.h"
#include "proxy/share_links.h"

#include <nlohmann/json.hpp>

namespace zv::proxy {

namespace {

using nlohmann::json;

constexpr std::size_t kRecordReadLimit = 1u << 20;  // a record holds a few addresses and at most 200 hashes

// An absent key counts as a failure here, which makes the list mandatory; extraLinks is read
// without this helper so that it may be missing.
bool readTextList(const json& object, const char* key, std::vector<std::string>& out) {
    return object.contains(key) && readTextListMember(object, key, out);
}

// Strict about what a refresh depends on, lenient about the last outcome: a wrong type inside
// "last" does not reject the record, while a bad "servers" or "schedule" does.
std::optional<SubscriptionRecord> decodeRecord(const json& object) {
    SubscriptionRecord record;
    if (!object.is_object() || !readTextMember(object, "name", record.name) ||
        !readTextList(object, "addresses", record.addresses) || !readTextMember(object, "strategy", record.strategy) ||
        !readTextMember(object, "mode", record.mode) || !readTextMember(object, "documentHash", record.documentHash)) {
        return std::nullopt;
    }
    if (object.contains("extraLinks") && !readTextListMember(object, "extraLinks", record.extraLinks)) return std::nullopt;
    const auto servers = object.find("servers");
    if (servers == object.end()) return std::nullopt;
    if (servers->is_string() && *servers == "all") {
        record.allServers = true;
    } else if (servers->is_array()) {
        record.allServers = false;
        if (!readTextListMember(object, "servers", record.chosen)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (const auto last = object.find("last"); last != object.end() && last->is_object()) {
        const auto time = last->find("time");
        const auto failed = last->find("failed");
        if (time != last->end() && time->is_number_integer()) record.lastRefresh = time->get<std::int64_t>();
        if (failed != last->end() && failed->is_boolean()) record.lastFailed = failed->get<bool>();
        readTextMember(*last, "outcome", record.lastOutcome);
    }
    // No "schedule" leaves the default of 0, off. With an integer "next", "hours": 12 is accepted,
    // while "hours": 5 rejects the whole record. The choice is checked on the 64-bit value before
    // the narrowing to int, so nothing can be cut off.
    if (const auto schedule = object.find("schedule"); schedule != object.end()) {
        const auto hours = schedule->find("hours");
        const auto next = schedule->find("next");
        if (!schedule->is_object() || hours == schedule->end() || !hours->is_number_integer() ||
            !isScheduleChoice(hours->get<std::int64_t>()) || next == schedule->end() || !next->is_number_integer()) {
            return std::nullopt;
        }
        record.scheduleHours = hours->get<int>();
        record.nextRun = next->get<std::int64_t>();
    }
    if (record.addresses.empty() || (record.mode != "simple" && record.mode != "balancer")) return std::nullopt;
    return record;
}

}  // namespace

Result<std::string> serverIdentity(std::string_view link) {
    auto outbound = parseShareURL(link, "");
    if (!outbound) return std::unexpected(outbound.error());
    const json& object = *outbound;
    // Only protocol and settings enter the hash; the tag and the outbound's other members do not.
    // The JSON object keeps its keys sorted, so equal servers give equal text. These hashes are
    // stored in records, so any change to this form would leave the servers already chosen
    // unmatched.
    json key{{"protocol", object.value("protocol", "")}, {"settings", object.value("settings", json::object())}};
    return history::contentHash(compactJson(key));
}

std::string subscriptionHost(std::string_view address) {
    auto url = parseHttpUrl(address);
    // The fallback is "?" and not the address itself, which may carry a token and would end up in
    // the log.
    if (!url || url->host.empty()) return "?";
    return std::move(url->host);
}

SubscriptionRecords::SubscriptionRecords(std::string directory, std::string xrayDirectory)
    : directory_(std::move(directory)), xrayDirectory_(std::move(xrayDirectory)) {}

std::string SubscriptionRecords::recordPath(const std::string& name) const { return directory_ + "/" + name + ".json"; }

// The name "home" gives "home_config.json" in the Xray directory. read compares this path with the
// stored one, so a changed pattern would make it refuse the records already written.
std::string SubscriptionRecords::documentPath(const std::string& name) const {
    return xrayDirectory_ + "/" + name + "_config.json";
}

std::optional<SubscriptionRecord> SubscriptionRecords::read(const std::string& name) const {
    if (!isValidCreationName(name)) return std::nullopt;
    const std::string path = recordPath(name);
    auto text = readFileIfPresent(path, kRecordReadLimit);
    // The outer result reports a failed read, which is logged. The inner optional is empty when
    // the file is absent, the ordinary case for an interface without a subscription, so that one
    // stays silent.
    if (!text) {
        logLine("proxy: subscription record " + path + " ignored: " + text.error().message);
        return std::nullopt;
    }
    if (!*text) return std::nullopt;
    auto parsed = parseJson(**text);
    std::optional<SubscriptionRecord> record = parsed ? decodeRecord(*parsed) : std::nullopt;
    if (!record) {
        logLine("proxy: subscription record " + path + " ignored: not a record");
        return std::nullopt;
    }
    // Without this, a record file copied under another name would act for the wrong interface.
    if (record->name != name) {
        logLine("proxy: subscription record " + path + " ignored: it names another interface");
        return std::nullopt;
    }
    // The document is always the interface's own panel file: a record that names any other
    // path was not written by us.
    if (parsed->value("document", std::string()) != documentPath(name)) {
        logLine("proxy: subscription record " + path + " ignored: it points at another document");
        return std::nullopt;
    }
    if (!pathExists(documentPath(name))) {
        logLine("proxy: subscription record " + path + " ignored: the interface has no document");
        return std::nullopt;
    }
    return record;
}

Result<void> SubscriptionRecords::write(const SubscriptionRecord& record) const {
    json object{{"name", record.name},
                {"document", documentPath(record.name)},
                {"addresses", record.addresses},
                {"extraLinks", record.extraLinks},
                {"strategy", record.strategy},
                {"mode", record.mode},
                {"documentHash", record.documentHash}};
    // chosen is not written while allServers is set, so a list left in the struct does not survive
    // the next read.
    object["servers"] = record.allServers ? json("all") : json(record.chosen);
    // A record fresh from creation has time 0 and no outcome and gets no "last" member;
    // decodeRecord then leaves the same defaults.
    if (record.lastRefresh != 0 || !record.lastOutcome.empty()) {
        object["last"] = json{{"time", record.lastRefresh}, {"outcome", record.lastOutcome}, {"failed", record.lastFailed}};
    }
    if (record.scheduleHours != 0) object["schedule"] = json{{"hours", record.scheduleHours}, {"next", record.nextRun}};
    return writeFileContent(recordPath(record.name), indentedJson(object));
}

std::vector<SubscriptionRecord> SubscriptionRecords::readAll() const {
    std::vector<SubscriptionRecord> all;
    auto entries = directoryEntries(directory_);
    if (!entries) return all;
    constexpr std::string_view kSuffix = ".json";
    for (const auto& entry : *entries) {
        if (!entry.ends_with(kSuffix)) continue;
        // "home.json" has 9 characters, less 5 for the suffix leaves "home", which read validates
        // as a name.
        if (auto record = read(entry.substr(0, entry.size() - kSuffix.size()))) all.push_back(std::move(*record));
    }
    return all;
}

Result<void> SubscriptionRecords::remove(const std::string& name) const { return removePath(recordPath(name)); }

// One mutex serves all interfaces, so saving one interface's refresh waits for another's. It is
// created on first use.
AsyncMutex& subscriptionDocumentMutex() {
    static AsyncMutex mutex;
    return mutex;
}

const SubscriptionRecords& subscriptionRecords() {
    static const SubscriptionRecords records(kSubscriptionRecordDirectory, kXrayConfigDirectory);
    return records;
}

}  // namespace zv::proxy
