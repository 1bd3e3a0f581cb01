#pragma once
// Revisions of the Xray documents and the shared routing file: what a save, a creation
// or a deletion changed, taken before and recorded after.
#include "common/async.h"
#include "history/recording.h"
#include "proxy/config_store.h"
#include "proxy/router_interfaces.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The configuration name of an Xray area whose text can be put back: the routing file, or
// a document still stored (router interfaces are not re-created); nullopt otherwise.
std::optional<std::string> restorableName(std::string_view area);

struct XrayRecorded {
    std::string warning;        // empty unless the history could not be written
    std::uint64_t revision = 0; // the document's revision, else the routing file's; 0: none
};

// Records the document (as it was, marked deleted, when the change removed it) and the
// routing file when its text changed.
XrayRecorded recordXrayChange(const history::Origin& origin, const std::string& name, const XraySnapshot& before);

template <class Outcome>
struct Recorded {
    Outcome outcome;
    std::string historyWarning;  // empty unless the history could not be written
    // The change's own revision, which learns how the background restart after it went.
    std::uint64_t revision = 0;
};

// The editor's save, an interface creation and a deletion, each followed by its revisions
// when it succeeded.
Task<Recorded<OperationOutcome>> saveDocumentRecorded(std::string name, std::string text, history::Origin origin);
Task<Recorded<CreateOutcome>> createInterfaceRecorded(std::string name, std::vector<std::string> links,
                                                      std::string strategy, std::string bridgeAddress,
                                                      history::Origin origin);
Task<Recorded<OperationOutcome>> deleteInterfaceRecorded(std::string name, history::Origin origin);

}  // namespace zv::proxy
