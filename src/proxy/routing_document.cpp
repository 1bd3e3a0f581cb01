/*
 * Edits the parsed routing document in memory, where the rules of several configurations lie side
 * by side and are told apart by inbound tag. The two adding functions move the routing object and
 * its arrays out, change them, and hand them back through storeRouting, which also supplies
 * missing outbounds. Between the take and the store the document holds a moved-from value, so no
 * return may come in between. Removal edits the routing in place and adds no defaults.
 */
#include "proxy/routing_document.h"

#include "common/json.h"

#include <utility>

namespace zv::proxy {

namespace {

using nlohmann::json;

json freshRouting() { return json{{"domainStrategy", "AsIs"}, {"rules", json::array()}}; }

json standardOutbounds() {
    return json::array({json{{"protocol", "freedom"}, {"tag", "direct"}},
                        json{{"protocol", "blackhole"}, {"tag", "blocked"}}});
}

// The routing object to change: the document's own, or a fresh one when it has none.
json takeRouting(json& document) {
    // A "routing" of any other type than object is dropped in favour of a fresh one.
    auto found = document.find("routing");
    if (found != document.end() && found->is_object()) return std::move(*found);
    return freshRouting();
}

// Moves the array out, so the caller has to store a replacement. A missing member or one of
// another type reads as an empty array.
json takeArray(json& object, const char* member) {
    auto found = object.find(member);
    if (found != object.end() && found->is_array()) return std::move(*found);
    return json::array();
}

void storeRouting(json& document, json routing) {
    document["routing"] = std::move(routing);
    // An "outbounds" member that is already there stays as it is, whatever it contains.
    if (!document.contains("outbounds")) document["outbounds"] = standardOutbounds();
}

bool isText(const json& object, const char* member, std::string_view value) {
    auto found = object.find(member);
    // The type is tested first because get_ref throws on a value that is not a string.
    return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

// Only the array form of "inboundTag" matches. A rule naming several inbounds belongs to each of
// them.
bool ruleHasInbound(const json& rule, const std::string& inboundTag) {
    if (!rule.is_object()) return false;
    auto tags = rule.find("inboundTag");
    if (tags == rule.end() || !tags->is_array()) return false;
    for (const auto& tag : *tags) {
        if (tag.is_string() && tag.get_ref<const std::string&>() == inboundTag) return true;
    }
    return false;
}

// Taken by value so that the kept rules can be moved; their order is preserved.
json withoutRulesOf(json rules, const std::string& inboundTag) {
    json kept = json::array();
    for (auto& rule : rules) {
        if (!ruleHasInbound(rule, inboundTag)) kept.push_back(std::move(rule));
    }
    return kept;
}

}  // namespace

json defaultRoutingDocument() {
    json document = json::object();
    storeRouting(document, freshRouting());
    return document;
}

json routingDocumentForUpdate(std::string_view text) {
    auto parsed = parseJson(text);
    if (!parsed || !parsed->is_object()) return defaultRoutingDocument();
    json document = std::move(*parsed);
    return document;
}

// Only the two tags are compared. A rule from the same inbound to another outbound stays, and the
// new one is added after it.
void addSingleServerRule(json& document, const std::string& inboundTag, const std::string& outboundTag) {
    json routing = takeRouting(document);
    json rules = takeArray(routing, "rules");
    bool present = false;
    for (const auto& rule : rules) {
        if (ruleHasInbound(rule, inboundTag) && isText(rule, "outboundTag", outboundTag)) {
            present = true;
            break;
        }
    }
    if (!present) {
        rules.push_back(json{{"type", "field"}, {"inboundTag", json::array({inboundTag})}, {"outboundTag", outboundTag}});
    }
    routing["rules"] = std::move(rules);
    storeRouting(document, std::move(routing));
}

Result<void> mergeBalancerRouting(json& document, const std::string& inboundTag, const json& update) {
    // Checked before takeRouting, which would already have emptied the document's routing.
    if (!update.is_object()) return fail("invalid routing object");
    json routing = takeRouting(document);

    auto newBalancers = update.find("balancers");
    // An update without balancers leaves the stored ones untouched.
    if (newBalancers != update.end() && newBalancers->is_array() && !newBalancers->empty()) {
        const json& first = newBalancers->front();
        // Only the tag of the first new balancer selects what is replaced.
        std::string replaced;
        if (first.is_object() && first.contains("tag") && first["tag"].is_string()) {
            replaced = first["tag"].get<std::string>();
        }
        json balancers = json::array();
        for (auto& balancer : takeArray(routing, "balancers")) {
            // Stored entries without a text tag are dropped along the way.
            if (!balancer.is_object() || !balancer.contains("tag") || !balancer["tag"].is_string()) continue;
            if (balancer["tag"].get_ref<const std::string&>() == replaced) continue;
            balancers.push_back(std::move(balancer));
        }
        for (const auto& balancer : *newBalancers) balancers.push_back(balancer);
        routing["balancers"] = std::move(balancers);
    }

    // The inbound's old rules go and its new ones are appended. Xray takes the first rule that
    // matches, so the other configurations' rules rank before them.
    json rules = withoutRulesOf(takeArray(routing, "rules"), inboundTag);
    auto newRules = update.find("rules");
    if (newRules != update.end() && newRules->is_array()) {
        for (const auto& rule : *newRules) rules.push_back(rule);
    }
    routing["rules"] = std::move(rules);

    // This setting is shared by the whole document, so the latest update that carries one decides
    // it for every configuration.
    if (auto strategy = update.find("domainStrategy"); strategy != update.end()) {
        routing["domainStrategy"] = *strategy;
    }
    storeRouting(document, std::move(routing));
    return {};
}

bool removeConfigurationRouting(json& document, const std::string& name) {
    if (!document.is_object()) return false;
    auto routing = document.find("routing");
    if (routing == document.end() || !routing->is_object()) return false;
    auto rules = routing->find("rules");
    if (rules == routing->end() || !rules->is_array()) return false;

    // An emptied list is stored as null, not as []. takeArray later reads that null as an empty
    // array, while another removal finds no array and returns false.
    json kept = withoutRulesOf(std::move(*rules), name);
    *rules = kept.empty() ? json(nullptr) : std::move(kept);

    auto balancers = routing->find("balancers");
    if (balancers != routing->end() && balancers->is_array()) {
        // For the name "home" the balancer removed is "balancer-home"; the match is exact.
        const std::string tag = "balancer-" + name;
        json remaining = json::array();
        for (auto& balancer : *balancers) {
            if (balancer.is_object() && isText(balancer, "tag", tag)) continue;
            remaining.push_back(std::move(balancer));
        }
        if (remaining.empty()) {
            routing->erase(balancers);
        } else {
            *balancers = std::move(remaining);
        }
    }
    // True even when no rule or balancer matched: it says the document had the expected shape, not
    // that it changed.
    return true;
}

}  // namespace zv::proxy
