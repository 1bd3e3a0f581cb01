/*
 * Reads policies and interfaces from the router and joins them with the kernel's interface names.
 * One path labels policy names: fetchPolicies and fetchInterfaces supply the JSON that
 * buildInterfaceResult matches up. The other, buildInterfaceMap, scans the kernel's directory,
 * lists the router's interfaces and asks for the kernel name of each. Failures travel as Result
 * errors, except where buildInterfaceMap can carry on with less data.
 */
#include "daemon/interfaces.h"

#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "router/rci.h"

#include <algorithm>
#include <cctype>

namespace zv::daemon {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t kInterfaceListLimit = 512 * 1024;
constexpr std::size_t kSystemNameLimit = 64 * 1024;

// The pointer leads into object itself and is valid only while that JSON lives unchanged. A
// missing member and one that is not a string both give null.
const std::string* textMember(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Interface id of the policy's default route, if it has one.
const std::string* defaultRouteInterface(const json& policy) {
    // Each level is checked for its type, so an unexpected shape means "no default route" instead
    // of an exception. A default route without an interface is passed over and the search goes on.
    auto route4 = policy.find("route4");
    if (route4 == policy.end() || !route4->is_object()) return nullptr;
    auto routes = route4->find("route");
    if (routes == route4->end() || !routes->is_array()) return nullptr;
    for (const auto& route : *routes) {
        if (!route.is_object()) continue;
        const auto* destination = textMember(route, "destination");
        const auto* interface = textMember(route, "interface");
        if (destination && *destination == "0.0.0.0/0" && interface) return interface;
    }
    return nullptr;
}

}  // namespace

ordered_json interfaceInfoToJson(const InterfaceInfo& info) {
    ordered_json out;
    out["systemName"] = info.systemName;
    out["interfaceName"] = info.interfaceName;
    out["description"] = info.description;
    return out;
}

// Puts a new record in place of an old one instead of changing it, so a copy from an earlier
// GetAll keeps what it had.
void InterfaceMap::Set(const std::string& name, InterfaceInfo info) {
    entries_[name] = std::make_shared<const InterfaceInfo>(std::move(info));
}

InterfaceMap::Entries InterfaceMap::GetAll() const { return entries_; }

Task<Result<json>> fetchPolicies() {
    auto output = co_await router::readRci("show/ip/policy/");
    if (!output) co_return std::unexpected(output.error());
    auto policies = parseJson(*output);
    if (!policies) co_return std::unexpected(policies.error());
    // Valid JSON of another type, such as an array, is refused here because the policies are
    // looked up by key later.
    if (!policies->is_object()) co_return fail(std::string("json: cannot unmarshal ") + policies->type_name() + " into policy list");
    co_return std::move(*policies);
}

Task<Result<std::vector<json>>> fetchInterfaces() {
    auto object = co_await router::readRouterInterfaces();
    if (!object) co_return std::unexpected(object.error());
    std::vector<json> interfaces;
    // The keys are dropped, so later matching relies on the "id" member inside each object. Moving
    // the values out is fine because object is local and not read again.
    for (auto& [key, value] : object->items()) {
        if (value.is_object()) interfaces.push_back(std::move(value));
    }
    co_return interfaces;
}

std::vector<std::string> buildInterfaceResult(const std::vector<std::string>& names, const json& policies,
                                              const std::vector<json>& interfaces) {
    // Points into policies, which must outlive the lookup. Take the name "VPN": policy "Policy0"
    // has that description and a default route through "Wireguard0"; if the interface with that id
    // is described as "Home", the label is "Home".
    std::map<std::string, const json*> lookup;
    if (policies.is_object()) {
        for (const auto& [key, value] : policies.items()) {
            if (!value.is_object()) continue;
            const auto* description = textMember(value, "description");
            // When two policies share a description, the one visited later wins.
            if (description && !description->empty()) lookup[*description] = &value;
        }
        // A policy id wins over a description that happens to spell it.
        for (const auto& [key, value] : policies.items()) lookup[key] = &value;
    }

    std::vector<std::string> result;
    result.reserve(names.size());
    for (const auto& name : names) {
        // Stays in place when any step of the search fails, so the result has exactly one entry
        // per name, in the same order.
        std::string label = kNoInterface;
        auto found = lookup.find(name);
        // The second pass above also enters values that are not objects, hence the type check
        // before looking for a route.
        const std::string* interfaceId =
            found != lookup.end() && found->second->is_object() ? defaultRouteInterface(*found->second) : nullptr;
        if (interfaceId) {
            for (const auto& interface : interfaces) {
                const auto* id = textMember(interface, "id");
                const auto* description = textMember(interface, "description");
                if (id && *id == *interfaceId && description && !description->empty()) {
                    label = *description;
                    break;
                }
            }
        }
        result.push_back(std::move(label));
    }
    return result;
}

Result<std::vector<std::string>> scanSystemInterfaces(const std::string& directory) {
    auto names = directoryEntries(directory);
    if (!names) return fail("failed to read " + directory + ": " + names.error().message());
    // buildInterfaceMap runs a binary search on this list, so the order is needed for correct
    // results and not just for display.
    std::sort(names->begin(), names->end());
    return std::move(*names);
}

Task<Result<std::map<std::string, json>>> getRCIInterfaces() {
    auto body = co_await router::fetchRci("show/interface", kInterfaceListLimit);
    if (!body) co_return std::unexpected(body.error());
    auto object = parseJson(*body);
    if (!object) co_return wrap("failed to parse RCI response: ", object.error());
    if (!object->is_object()) {
        co_return fail(std::string("failed to parse RCI response: json: cannot unmarshal ") + object->type_name());
    }
    std::map<std::string, json> interfaces;
    for (auto& [key, value] : object->items()) {
        // "prompt" is skipped by name because it is not an interface entry, even if its value were
        // an object.
        if (key != "prompt" && value.is_object()) interfaces.emplace(key, std::move(value));
    }
    // Treating an empty listing as an error sends buildInterfaceMap to its fallback.
    if (interfaces.empty()) co_return fail("no interface data in RCI response");
    co_return interfaces;
}

std::string encodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Taking the bytes as unsigned keeps isalnum defined and both kHex indexes within 0 to 15;
    // "a/b" becomes "a%2Fb".
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The id is taken by value so that the coroutine owns it while suspended.
Task<Result<std::string>> getSystemNameForInterface(std::string id) {
    auto body = co_await router::fetchRci("show/interface/system-name?name=" + encodeQueryValue(id), kSystemNameLimit);
    if (!body) co_return std::unexpected(body.error());
    std::string_view name = *body;
    constexpr std::string_view kStrip = "\" \n\r\t";
    const auto first = name.find_first_not_of(kStrip);
    if (first == std::string_view::npos) co_return fail("empty system name");
    // Strips quotes and white space from the ends only. In "\"nwg0\"\n" the first kept index is 1
    // and the last is 4, so the length is 4 - 1 + 1 = 4.
    name = name.substr(first, name.find_last_not_of(kStrip) - first + 1);
    co_return std::string(name);
}

Task<Result<std::unique_ptr<InterfaceMap>>> buildInterfaceMap() {
    co_return co_await buildInterfaceMap(kSystemNetDir);
}

Task<Result<std::unique_ptr<InterfaceMap>>> buildInterfaceMap(std::string directory) {
    // Scanned before asking the router, because these names are both the fallback and the filter;
    // without them there is no map to build.
    auto systemNames = scanSystemInterfaces(directory);
    if (!systemNames) co_return wrap("failed to scan system interfaces: ", systemNames.error());
    auto map = std::make_unique<InterfaceMap>();

    auto routerInterfaces = co_await getRCIInterfaces();
    if (!routerInterfaces) {
        logLine("Warning: RCI not available, using basic interface list: " + routerInterfaces.error().message);
        for (const auto& name : *systemNames) map->Set(name, InterfaceInfo{name, name, name});
        co_return map;
    }

    for (const auto& [id, object] : *routerInterfaces) {
        // Asks the router once per interface, one after another. A failed answer leaves out that
        // interface's router data only, not the whole map.
        auto systemName = co_await getSystemNameForInterface(id);
        if (!systemName) continue;
        // Router interfaces with no counterpart in the kernel's list are left out.
        if (!std::binary_search(systemNames->begin(), systemNames->end(), *systemName)) continue;
        std::string description;
        if (const auto* text = textMember(object, "description"); text && !text->empty()) {
            description = *text;
        } else if (const auto* name = textMember(object, "interface-name")) {
            description = *name;
        }
        // If two ids report the same kernel name, the later one in id order replaces the earlier.
        map->Set(*systemName, InterfaceInfo{*systemName, id, std::move(description)});
    }
    // Kernel interfaces that no router entry claimed are added with an empty description, so every
    // scanned name ends up in the map. The copy can be taken once, before the loop, because it
    // only has to tell which names were matched above.
    const auto known = map->GetAll();
    for (const auto& name : *systemNames) {
        if (!known.contains(name)) map->Set(name, InterfaceInfo{name, name, ""});
    }
    co_return map;
}

}  // namespace zv::daemon
