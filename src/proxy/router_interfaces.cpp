/*
 * Ties a panel's Xray document to a proxy interface on the router, creating and deleting the two
 * together. A creation runs under one mutex: it takes a free number from the router listing,
 * derives the port from it, stores the document, then sends the interface commands, and takes the
 * stored files back if the router refuses them. A deletion removes the file first, then the
 * routing, then the interface. The lookups request the router listing on each call and pass a
 * failed listing on as their own error.
 */
#include "proxy/router_interfaces.h"

#include "common/commands.h"
#include "common/files.h"
#include "common/log.h"
#include "proxy/interface_listing.h"
#include "proxy/xray_documents.h"
#include "proxy/xray_service.h"
#include "router/rci.h"

#include <chrono>

namespace zv::proxy {

namespace {

using nlohmann::json;

// The router brings the new interface up before Xray restarts behind it.
constexpr auto kRestartDelay = std::chrono::seconds(8);
// The generated password goes both into the Xray document and into the router's interface setup,
// so the two ends agree on it.
constexpr int kPasswordLength = 6;

// Held from choosing the interface number until the router has the interface, so
// two creations never pick the same number (and port).
AsyncMutex& creationMutex() {
    // A function-local static is built on the first call, once even with concurrent callers, and
    // then shared by all creations.
    static AsyncMutex mutex;
    return mutex;
}

// The mode is empty for failures that come before the choice between simple and balancer.
CreateOutcome failed(std::string message, std::string mode, Error error) {
    return CreateOutcome{std::move(message), std::move(mode), std::move(error)};
}

// For the name "home" the file is "home_config.json". deleteInterface depends on this suffix to
// tell a panel document from a foreign "home.json".
std::string panelDocumentPath(const std::string& name) {
    return std::string(kXrayConfigDirectory) + "/" + name + "_config.json";
}

// What was stored under the name before a creation; nullopt when nothing was.
std::optional<std::string> storedDocument(const std::string& name) {
    constexpr std::size_t kReadLimit = 8u << 20;  // far above any document of ours
    auto text = readFileContent(panelDocumentPath(name), kReadLimit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A creation whose router batch failed takes its document and routing rule back: left
// behind, they would share the interface number and port with the next creation, and two
// inbounds on one port stop Xray for every interface. A document the name had before is
// put back instead (its routing rule is the one the creation kept).
void takeBackCreation(const std::string& name, const std::optional<std::string>& before) {
    const std::string path = panelDocumentPath(name);
    if (before) {
        if (auto restored = writeFileContent(path, *before); !restored) {
            logLine("proxy: failed to restore " + path + ": " + restored.error().message);
        }
    } else {
        // Both steps run even if the first fails. Errors are only logged, since the caller already
        // reports the router's own failure.
        if (auto removed = removePath(path); !removed) logLine("proxy: " + removed.error().message);
        if (auto cleaned = removeFromRoutingConfig(name); !cleaned) {
            logLine("proxy: failed to remove the routing of " + name + ": " + cleaned.error().message);
        }
    }
    // Needed in both cases, so that Xray runs on the files as they stand now.
    restartProxyInBackground();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The range from tab to carriage return covers codes 9 to 13, line feed included. Plain
// comparisons do not depend on the locale.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The dotted quad (four runs of digits) at the front of `text`, or nothing.
std::optional<std::string_view> dottedQuadAtFront(std::string_view text) {
    std::size_t at = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (at == text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        // An empty run ends the match, so "10..0.1" gives nothing.
        if (at == start) return std::nullopt;
    }
    return text.substr(0, at);
}

}  // namespace

std::optional<std::string> firstInetAddress(std::string_view ipOutput) {
    constexpr std::string_view kInet = "inet";
    for (auto at = ipOutput.find(kInet); at != std::string_view::npos; at = ipOutput.find(kInet, at + 1)) {
        std::size_t next = at + kInet.size();
        const std::size_t spaces = next;
        while (next < ipOutput.size() && isSpace(ipOutput[next])) ++next;
        if (next == spaces) continue;  // "inet6" and the like
        // Without a quad here the search goes on to the next "inet". The view points into the
        // caller's text, so the result is copied out.
        if (const auto quad = dottedQuadAtFront(ipOutput.substr(next))) return std::string(*quad);
    }
    return std::nullopt;
}

Task<Result<json>> getAllInterfaces() { co_return co_await router::readRouterInterfaces(); }

// The answer holds only for the moment of the listing. createInterfaceMulti therefore keeps its
// mutex from this call until the router has taken the interface.
Task<Result<std::string>> getFirstFreeProxyInterface() {
    auto listing = co_await getAllInterfaces();
    if (!listing) co_return std::unexpected(listing.error());
    co_return firstFreeProxyInterface(*listing);
}

// "-4" limits the listing to IPv4. A bridge with several addresses yields the first one printed,
// and one without an address is an error.
Task<Result<std::string>> routerIPv4br0() {
    std::vector<std::string> args{"-4", "addr", "show", "br0"};
    const auto result = co_await executeCommand("ip", std::move(args), kIpCommandLimit);
    if (result.error) co_return std::unexpected(*result.error);
    auto address = firstInetAddress(result.output);
    if (!address) co_return fail("router IP not found");
    co_return std::move(*address);
}

Task<Result<std::vector<ProxyInterfaceInfo>>> getProxyInterfaces() {
    auto listing = co_await getAllInterfaces();
    if (!listing) co_return std::unexpected(listing.error());
    co_return panelProxyInterfaces(*listing);
}

Task<Result<std::string>> getInterfaceNameByDescription(std::string description) {
    auto listing = co_await getAllInterfaces();
    if (!listing) co_return std::unexpected(listing.error());
    co_return panelInterfaceByDescription(*listing, description);
}

Task<Result<InterfaceDetails>> getProxyInterfaceDetails(std::string name) {
    auto listing = co_await getAllInterfaces();
    if (!listing) co_return std::unexpected(listing.error());
    co_return proxyInterfaceDetails(*listing, name);
}

Task<Result<void>> deleteProxyInterface(std::string name) {
    auto listing = co_await getAllInterfaces();
    if (!listing) co_return std::unexpected(listing.error());
    // The description differs between simple and balancer interfaces, and the name does not tell
    // which was made, so both forms are tried.
    std::string id = panelInterfaceByDescription(*listing, panelDescription(name, false));
    if (id.empty()) id = panelInterfaceByDescription(*listing, panelDescription(name, true));
    // Nothing to delete counts as success, so a repeated deletion does not fail here.
    if (id.empty()) co_return Result<void>{};
    // The configuration is gone already; a router that refuses is no reason to report failure.
    std::string command = "no interface " + id;
    co_await router::executeRCICommand(std::move(command));
    co_await router::saveRCIConfiguration();
    co_return Result<void>{};
}

Task<CreateOutcome> createInterfaceMulti(std::string name, std::vector<std::string> links, std::string strategy,
                                         std::string bridgeAddress) {
    if (links.empty()) co_return failed("Не указаны ссылки", "", Error{"no links provided"});

    // Held in an optional so it can be released before the long wait at the end; an early return
    // releases it through the destructor.
    std::optional<AsyncMutex::Guard> guard;
    guard.emplace(co_await creationMutex().lock());

    auto id = co_await getFirstFreeProxyInterface();
    if (!id) co_return failed("Ошибка определения свободного интерфейса", "", id.error());
    // Interface number 3 gets kProxyPortBase + 3, so a number used once also means a port used
    // once.
    const int port = kProxyPortBase + proxyInterfaceNumber(*id);

    auto password = generateProxyPassword(kPasswordLength);
    if (!password) co_return failed("Не удалось сгенерировать пароль", "", password.error());

    const bool balancer = links.size() > 1;
    const std::string mode = balancer ? "balancer" : "simple";
    auto document = balancer ? generateBalancedConfig(links, name, port, name, *password, strategy)
                             : generateJSONFromLink(name, links.front(), port, name, *password);
    if (!document) co_return failed("Ошибка парсинга ссылок: " + document.error().message, mode, document.error());

    // Must be read before the save below overwrites the file, or takeBackCreation would have
    // nothing to restore.
    const auto before = storedDocument(name);
    auto saved = co_await saveAndTestJSON(name, *document);
    if (saved.error) co_return failed(std::move(saved.message), mode, *saved.error);

    // Used only in the final message, beside the number of links given.
    const std::size_t outbounds = balancer ? countOutbounds(*document, links.size()) : 1;

    // A failed lookup does not stop the creation; the setup then uses the caller's bridgeAddress.
    auto address = co_await routerIPv4br0();
    InterfaceSetup setup{*id, panelDescription(name, balancer), name, *password,
                         address ? *address : bridgeAddress, port};
    auto batch = creationCommands(setup);
    auto sent = co_await router::executeRCICommands(std::move(batch));
    if (!sent) {
        // Still under the mutex, so the files are gone or restored before another creation can
        // take the same number.
        takeBackCreation(name, before);
        co_return failed("Ошибка создания интерфейса: " + sent.error().message, mode, sent.error());
    }
    co_await router::saveRCIConfiguration();
    // The router has the interface by now, so the next creation may choose its number without
    // waiting out the delay.
    guard.reset();

    co_await sleepFor(kRestartDelay);
    restartProxyInBackground();
    std::string message = balancer ? balancerCreatedMessage(name, outbounds, links.size())
                                   : "Интерфейс xray-" + name + " создан";
    co_return CreateOutcome{std::move(message), mode, std::nullopt};
}

// A foreign "name.json" is looked for before the panel's own file, and one call removes one of
// them: with both present, the panel's document, rule and interface stay.
Task<OperationOutcome> deleteInterface(std::string name) {
    const std::string directory = kXrayConfigDirectory;
    const std::string foreign = directory + "/" + name + ".json";
    const std::string panel = panelDocumentPath(name);
    std::string target;
    if (pathExists(foreign)) {
        target = foreign;
    } else if (pathExists(panel)) {
        target = panel;
    } else {
        co_return OperationOutcome{"Конфигурация не найдена", Error{"config not found"}};
    }

    if (auto removed = removePath(target); !removed) co_return OperationOutcome{"Ошибка удаления конфигурации", removed.error()};

    // Only a panel document has a routing rule and a router interface to clean up; for a foreign
    // one the file is all there is.
    if (target == panel) {
        if (auto cleaned = removeFromRoutingConfig(name); !cleaned) {
            co_return OperationOutcome{"Ошибка обновления маршрутизации", cleaned.error()};
        }
        // This fails only when the router listing cannot be read; a refused delete command still
        // counts as done.
        if (auto removed = co_await deleteProxyInterface(name); !removed) {
            co_return OperationOutcome{"Ошибка удаления интерфейса", removed.error()};
        }
    }
    restartProxyInBackground();
    co_return OperationOutcome{"Конфигурация " + name + " удалена", std::nullopt};
}

}  // namespace zv::proxy
