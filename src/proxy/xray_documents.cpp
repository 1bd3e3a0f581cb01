/*
 * Builds the Xray JSON for one interface from its share links. Both generators parse links into
 * outbounds and wrap them with a SOCKS inbound tagged with the interface's name. The balanced form
 * adds routing that leads from that inbound tag to a balancer, and the balancer selects outbounds
 * by their tags. These tags tie the parts together, so a change to how one is formed has to be
 * made wherever it is referred to.
 */
#include "proxy/xray_documents.h"

#include "build_settings.h"
#include "common/json.h"
#include "common/random.h"
#include "proxy/share_links.h"

#include <string>

namespace zv::proxy {
namespace {

using nlohmann::json;

json socksInbound(std::string_view name, int port, std::string_view user, std::string_view password) {
    json settings{{"udp", true}};
    // Authentication needs both values; with only a user or only a password the inbound is written
    // as "noauth".
    if (!user.empty() && !password.empty()) {
        settings["auth"] = "password";
        settings["accounts"] = json::array({json{{"user", std::string(user)}, {"pass", std::string(password)}}});
    } else {
        settings["auth"] = "noauth";
    }
    return json{{"protocol", "socks"}, {"port", port}, {"tag", std::string(name)}, {"settings", std::move(settings)}};
}

json document(std::string_view name, int port, std::string_view user, std::string_view password, json outbounds) {
    return json{{"log", {{"loglevel", "none"}}},
                {"inbounds", json::array({socksInbound(name, port, user, password)})},
                {"outbounds", std::move(outbounds)}};
}

// The "tag" texts of the outbounds in order; an outbound without a text tag is skipped.
json outboundTags(const auto& outbounds) {
    // Made an array explicitly, so that no tags gives [] and not null.
    json tags = json::array();
    for (const json& outbound : outbounds) {
        const auto tag = outbound.find("tag");
        if (tag != outbound.end() && tag->is_string()) tags.push_back(*tag);
    }
    return tags;
}

}  // namespace

Result<std::string> generateJSONFromLink(std::string_view name, std::string_view link, int socksPort,
                                         std::string_view socksUser, std::string_view socksPassword) {
    auto outbound = parseShareURL(link, name);
    if (!outbound) return std::unexpected(outbound.error());
    return indentedJson(document(name, socksPort, socksUser, socksPassword, json::array({std::move(*outbound)})));
}

json createBalancerRouting(const std::vector<json>& outbounds, std::string_view name, std::string_view strategy) {
    // Used twice below, as the balancer's own tag and as the rule's target; the two must be equal
    // for the rule to find its balancer.
    const std::string balancerTag = "balancer-" + std::string(name);
    json balancer{{"tag", balancerTag}, {"selector", outboundTags(outbounds)}, {"strategy", {{"type", std::string(strategy)}}}};
    json rule{{"type", "field"}, {"inboundTag", json::array({std::string(name)})}, {"balancerTag", balancerTag}};
    return json{{"domainStrategy", "AsIs"},
                {"balancers", json::array({std::move(balancer)})},
                {"rules", json::array({std::move(rule)})}};
}

Result<std::string> generateBalancedConfig(const std::vector<std::string>& links, std::string_view name,
                                           int socksPort, std::string_view socksUser,
                                           std::string_view socksPassword, std::string_view strategy) {
    std::vector<json> outbounds;
    std::size_t skipped = 0;
    // The limit counts parsed outbounds, not links, so an unreadable link takes no place. The
    // number given to the parser is the link's position: if the second of three fails, the names
    // used end in -0 and -2.
    for (std::size_t i = 0; i < links.size() && outbounds.size() < kMaxBalancerOutbounds; ++i) {
        auto outbound = parseShareURL(links[i], std::string(name) + "-" + std::to_string(i));
        if (outbound) {
            outbounds.push_back(std::move(*outbound));
        } else {
            ++skipped;
        }
    }
    // One readable link is enough for a document; this error arises only when none could be
    // parsed, or the list was empty.
    if (outbounds.empty()) {
        return fail("не удалось распарсить ни одну ссылку из " + std::to_string(links.size()) +
                    " (пропущено: " + std::to_string(skipped) + ")");
    }

    // Routing and tags are taken before the outbounds are moved into the document, after which the
    // vector has nothing left to read.
    json routing = createBalancerRouting(outbounds, name, strategy);
    json tags = outboundTags(outbounds);
    json doc = document(name, socksPort, socksUser, socksPassword, json(std::move(outbounds)));
    doc["routing"] = std::move(routing);
    // These two strategies choose by measurements, which the observatory collects by probing the
    // same outbounds the balancer selects. Other strategies get no such section.
    if (strategy == "leastPing" || strategy == "leastLoad") {
        doc["observatory"] = json{{"subjectSelector", std::move(tags)},
                                  {"probeUrl", std::string(settings::kXrayProbeUrl)},
                                  {"probeInterval", "30s"}};
    }
    return indentedJson(doc);
}

Result<std::string> generateProxyPassword(int length) {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (length < 1) length = 6;
    auto bytes = randomBytes(static_cast<std::size_t>(length));
    if (!bytes) return std::unexpected(bytes.error());
    std::string password;
    password.reserve(bytes->size());
    // The remainder picks one of 62 characters: byte 200 gives 200 % 62 = 14, the letter "o". The
    // cast keeps bytes above 127 from turning negative where char is signed.
    for (const char byte : *bytes) password += kAlphabet[static_cast<unsigned char>(byte) % kAlphabet.size()];
    return password;
}

}  // namespace zv::proxy
