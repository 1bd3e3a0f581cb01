#pragma once
// What the router knows about its policies and interfaces, joined with the kernel's
// own interface list, for labelling targets on the policies page.
#include "common/async.h"
#include "common/error.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::daemon {

inline constexpr const char* kSystemNetDir = "/sys/class/net";
// Label of a target whose router connection cannot be found.
inline constexpr const char* kNoInterface = "Null";

struct InterfaceInfo {
    std::string systemName;     // kernel interface name
    std::string interfaceName;  // router interface id; the kernel name when the router has none
    std::string description;
};

nlohmann::ordered_json interfaceInfoToJson(const InterfaceInfo& info);

// Kernel name -> InterfaceInfo. Built afresh per request, on the loop; GetAll hands out
// a copy of the map whose records are shared with it.
class InterfaceMap {
public:
    using Entries = std::map<std::string, std::shared_ptr<const InterfaceInfo>>;

    void Set(const std::string& name, InterfaceInfo info);
    Entries GetAll() const;

private:
    Entries entries_;
};

// The router's policy list, keyed by its policy id.
Task<Result<nlohmann::json>> fetchPolicies();

// The router's interface objects (members of the interface listing that are objects).
Task<Result<std::vector<nlohmann::json>>> fetchInterfaces();

// For each name, the description of the interface that the policy of that name
// (found by description or by policy id) sends its default route to, else "Null".
std::vector<std::string> buildInterfaceResult(const std::vector<std::string>& names,
                                              const nlohmann::json& policies,
                                              const std::vector<nlohmann::json>& interfaces);

// Entry names of the kernel's interface directory, ascending.
Result<std::vector<std::string>> scanSystemInterfaces(const std::string& directory = kSystemNetDir);

// Router interface objects keyed by interface id.
Task<Result<std::map<std::string, nlohmann::json>>> getRCIInterfaces();

// The query string value for an interface id: every byte outside the unreserved set is
// percent-encoded, so an id can never add parameters or break the request line.
std::string encodeQueryValue(std::string_view value);

// Kernel name of a router interface.
Task<Result<std::string>> getSystemNameForInterface(std::string id);

// Kernel names from the interface directory (the second form reads another one, for tests).
Task<Result<std::unique_ptr<InterfaceMap>>> buildInterfaceMap();
Task<Result<std::unique_ptr<InterfaceMap>>> buildInterfaceMap(std::string directory);

}  // namespace zv::daemon
