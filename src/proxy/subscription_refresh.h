#pragma once
// Interfaces made from subscriptions: their creation with the record of the source, the
// refresh that rebuilds the document from the current servers without touching the
// router's interface, and the deletion of both.
#include "common/async.h"
#include "history/recording.h"
#include "proxy/config_history.h"
#include "proxy/subscription_record.h"

#include <optional>
#include <string>
#include <vector>

namespace zv::proxy {

inline constexpr const char* kUnchanged = "без изменений";

struct SubscriptionSource {
    std::vector<std::string> addresses;
    std::vector<std::string> extraLinks;  // pasted beside the addresses
    bool allServers = true;
};

// The servers a refresh uses: the pasted links, then the offered links that were chosen
// (all of them, or those whose identity was ticked), at most the balancer's limit.
std::vector<std::string> chooseServers(const SubscriptionRecord& record, const std::vector<std::string>& offered);

// The document again for `links`, with the inbound (tag, port, SOCKS user and password) of
// `current`, the document on disk.
Result<std::string> rebuildDocument(const SubscriptionRecord& record, const std::vector<std::string>& links,
                                    const std::string& current);

// The text as the configuration store keeps it (no "routing", indented).
Result<std::string> storedForm(const std::string& document);

// The outbounds of the interface's document; 0 when it cannot be read.
std::size_t countDocumentServers(const std::string& name);

struct RefreshOutcome {
    std::string message;
    bool changed = false;
    bool editedByHand = false;  // refused: the document was edited since the panel wrote it
    std::optional<Error> error;
    std::string historyWarning;
};

Task<RefreshOutcome> refreshSubscription(std::string name, bool force, history::Origin origin);

Task<Recorded<CreateOutcome>> createInterfaceWithSource(std::string name, std::vector<std::string> links,
                                                        std::string strategy, SubscriptionSource source,
                                                        std::string bridgeAddress, history::Origin origin);
Task<Recorded<OperationOutcome>> deleteInterfaceWithSource(std::string name, history::Origin origin);

}  // namespace zv::proxy
