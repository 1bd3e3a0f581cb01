#pragma once
// What an interface made from subscriptions remembers of its source: the addresses, the
// strategy, which servers were chosen, the hash of the document last written, and the
// outcome of the last refresh. One small JSON file per interface, kept apart from the Xray
// directory (Xray would load it as configuration).
#include "common/async.h"
#include "common/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::proxy {

inline constexpr const char* kSubscriptionRecordDirectory = "/opt/etc/Zelvora/subscriptions";

struct SubscriptionRecord {
    std::string name;
    std::vector<std::string> addresses;   // subscription addresses, often with a private token
    std::vector<std::string> extraLinks;  // links pasted beside them, kept on every refresh
    std::string strategy;
    std::string mode;  // "simple" or "balancer", as created: the router's description depends on it
    bool allServers = true;
    std::vector<std::string> chosen;  // server identities (serverIdentity) when not all
    std::string documentHash;         // of the document as last written by the panel
    std::int64_t lastRefresh = 0;     // Unix seconds, 0 when never refreshed
    std::string lastOutcome;
    bool lastFailed = false;
    int scheduleHours = 0;     // 0 (off), 6, 12 or 24
    std::int64_t nextRun = 0;  // Unix seconds of the next scheduled refresh, 0 when off
};

inline bool isScheduleChoice(std::int64_t hours) { return hours == 0 || hours == 6 || hours == 12 || hours == 24; }

// A server as the administrator knows it: protocol, address, port and credentials, without
// the remark, hashed so the record keeps no secrets of the server. Fails for a link that
// does not parse.
Result<std::string> serverIdentity(std::string_view link);

// The records of the interfaces whose documents live in `xrayDirectory`.
class SubscriptionRecords {
public:
    SubscriptionRecords(std::string directory, std::string xrayDirectory);

    // nullopt when there is none, or when it is corrupt, names another interface or points
    // at a document other than the interface's own in the Xray directory (logged, never followed).
    std::optional<SubscriptionRecord> read(const std::string& name) const;
    Result<void> write(const SubscriptionRecord& record) const;
    Result<void> remove(const std::string& name) const;
    // Every record that reads, in no particular order.
    std::vector<SubscriptionRecord> readAll() const;
    // The panel document a record belongs to.
    std::string documentPath(const std::string& name) const;

private:
    std::string recordPath(const std::string& name) const;

    std::string directory_;
    std::string xrayDirectory_;
};

// The router's own record directory and Xray directory.
const SubscriptionRecords& subscriptionRecords();

// Held while a subscription interface's document and record change together (creation,
// refresh, deletion), so neither is ever left without the other.
AsyncMutex& subscriptionDocumentMutex();

// The host of a subscription address, for the log and the page tile.
std::string subscriptionHost(std::string_view address);

}  // namespace zv::proxy
