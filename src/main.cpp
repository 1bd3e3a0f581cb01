// zvweb: the router's web panel. No options, no environment: everything comes
// from the router and the settings files.
#include "common/asio.h"
#include "common/async.h"
#include "history/store.h"
#include "daemon/zvcore_config.h"
#include "geo/geo_scheduler.h"
#include "panel/zvweb_config.h"
#include "router/keenetic_auth.h"
#include "router/router_address.h"
#include "routes.h"
#include "server/lifecycle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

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

    // Computed before anything else: later steps and every handler read them.
    zv::router::setBridgeAddress(zv::router::discoverBridgeAddress());
    std::vector<std::int64_t> settingsPorts{panelSettings.keeneticWebPort,
                                            daemonSettings.error ? 0 : daemonSettings.config.keeneticWebPort};
    zv::router::setRouterBaseURL(
        runToCompletion(zv::router::initializeKeeneticURL(zv::router::bridgeAddress(), std::move(settingsPorts))));

    zv::tuneProcess();
    auto refuse = [](const zv::Error& error) {
        std::fprintf(stderr, "Ошибка: %s\n", error.message.c_str());
        return 1;
    };
    if (auto checked = zv::checkPIDFile(); !checked) return refuse(checked.error());
    if (auto created = zv::createPIDFile(); !created) return refuse(created.error());
    // The PID file stays: the next start finds no process with its id and removes it.
    if (zv::router::bridgeAddress().empty()) return 1;

    zv::daemon::setDomainListPath(zv::daemon::domainListPathIn(daemonSettings));
    zv::geo::startGeoScheduler(panelSettings);

    auto store = zv::NewSessionStore();
    zv::SessionManager sessions(*store);
    // Opened on first use: a missing or broken store never holds up the start.
    zv::history::Store history(zv::history::StoreOptions{zv::history::kHistoryDirectory, {}, compressHistoryLater});
    history.setRestoreLastWorking(panelSettings.restoreLastWorking);
    historyStore = &history;
    zv::HttpServer server(zv::setupRoutes(sessions, history));
    int status = zv::serveUntilStopped(server, zv::router::bridgeAddress(), zv::kPanelPort);
    // Pending connection tasks refer to the server; end without unwinding them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
