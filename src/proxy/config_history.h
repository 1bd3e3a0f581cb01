#pragma once
// Revisions of the Xray documents and the shared routing file: what a save, a creation
// or a deletion changed, taken before and recorded after.
#include "common/async.h"
#include "history/recording.h"
#include "proxy/config_store.h"
#include "proxy/router_interfaces.h"

#include <optional>
#include <string>
#include <vector>

namespace zv::proxy {

inline constexpr const char* kRoutingArea = "routing";
inline constexpr const char* kDocumentText = "document";
inline constexpr const char* kRoutingText = "routing";

// "xray:<name>"; the routing document's own name gives the routing area.
std::string xrayArea(const std::string& name);

// The document stored under `name` (the foreign "<name>.json" when there is one, else the
// panel's "<name>_config.json"); nullopt when neither exists.
std::optional<std::string> documentPathOf(const std::string& name);

struct XraySnapshot {
    std::optional<std::string> document;  // nullopt: none stored
    std::optional<std::string> routing;
};

XraySnapshot snapshotXray(const std::string& name);

// Records the document (as it was, marked deleted, when the change removed it) and the
// routing file when its text changed. The warning of a history that could not be written.
std::string recordXrayChange(const history::Origin& origin, const std::string& name, const XraySnapshot& before);

template <class Outcome>
struct Recorded {
    Outcome outcome;
    std::string historyWarning;  // empty unless the history could not be written
};

// The editor's save, an interface creation and a deletion, each followed by its revisions
// when it succeeded.
Task<Recorded<OperationOutcome>> saveDocumentRecorded(std::string name, std::string text, history::Origin origin);
Task<Recorded<CreateOutcome>> createInterfaceRecorded(std::string name, std::vector<std::string> links,
                                                      std::string strategy, std::string bridgeAddress,
                                                      history::Origin origin);
Task<Recorded<OperationOutcome>> deleteInterfaceRecorded(std::string name, history::Origin origin);

}  // namespace zv::proxy
