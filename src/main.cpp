// zvweb: the router's web panel. No options, no environment: everything comes
// from the router and the settings files.
#include "common/asio.h"
#include "common/async.h"
#include "daemon/zvcore_config.h"
#include "geo/geo_scheduler.h"
#include "history/store.h"
#include "panel/zvweb_config.h"
#include "proxy/subscription_schedule.h"
#include "router/host_names.h"
#include "router/keenetic_auth.h"
#include "router/router_address.h"
#include "routes.h"
#include "server/host_check.h"
#include "server/lifecycle.h"
#include "server/panel_context.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

template <class T>
T runToCompletion(zv::Task<T> task) {
    T result{};
    boost::asio::co_spawn(zv::ioContext(), std::move(task), [&](std::exception_ptr, T value) { result = std::move(value); });
    zv::ioContext().run();
    zv::ioContext().restart();
    return result;
}

zv::history::Store* historyStore = nullptr;

// Texts a save recorded are compressed a moment after its reply has gone, not before it;
// until then they are on disk as they are.
zv::Task<void> compressHistory() {
    co_await zv::sleepFor(std::chrono::seconds(1));
    if (historyStore != nullptr) historyStore->compressPending();
}

void compressHistoryLater() { zv::spawnDetached(compressHistory()); }

}  // namespace

int main() {
    // Start-up values are read here and handed to the layers that use them.
    const auto panelSettings = zv::panel::loadZvWebConfig();
    const auto daemonSettings = zv::daemon::loadZvCoreConfig();

    // Found before anything else, as the router's own login needs them.
    std::string bridgeAddress = zv::router::discoverBridgeAddress();
    std::vector<std::int64_t> settingsPorts{panelSettings.keeneticWebPort,
                                            daemonSettings.error ? 0 : daemonSettings.config.keeneticWebPort};
    std::string routerBaseUrl = runToCompletion(zv::router::initializeKeeneticURL(bridgeAddress, std::move(settingsPorts)));

    zv::tuneProcess();
    auto refuse = [](const zv::Error& error) {
        std::fprintf(stderr, "Ошибка: %s\n", error.message.c_str());
        return 1;
    };
    if (auto checked = zv::checkPIDFile(); !checked) return refuse(checked.error());
    if (auto created = zv::createPIDFile(); !created) return refuse(created.error());
    // The PID file stays: the next start finds no process with its id and removes it.
    if (bridgeAddress.empty()) return 1;

    zv::geo::startGeoScheduler(zv::panel::geoScheduleOf(panelSettings));

    auto store = zv::NewSessionStore();
    zv::SessionManager sessions(*store);
    // Opened on first use: a missing or broken store never holds up the start.
    zv::history::Store history(zv::history::StoreOptions{zv::history::kHistoryDirectory, {}, compressHistoryLater});
    history.setRestoreLastWorking(panelSettings.restoreLastWorking);
    historyStore = &history;
    zv::PanelContext context{.sessions = sessions,
                             .bridgeAddress = std::move(bridgeAddress),
                             .routerBaseUrl = std::move(routerBaseUrl),
                             .domainListPath = zv::daemon::domainListPathIn(daemonSettings),
                             .history = &history};
    zv::proxy::startSubscriptionScheduler(&history);
    zv::HttpServer server(zv::setupRoutes(context));
    auto hosts = std::make_shared<zv::HostCheck>();
    hosts->allowNames(zv::router::panelHostNames(panelSettings.hostNames));
    server.setHostCheck(hosts);
    boost::asio::co_spawn(zv::ioContext(), zv::router::followRouterHostNames(hosts), boost::asio::detached);
    int status = zv::serveUntilStopped(server, context.bridgeAddress, zv::kPanelPort);
    // Pending connection tasks refer to the server and the context; end without unwinding them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
