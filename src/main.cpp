// zvweb: the router's web panel. No options, no environment: everything comes
// from the router and the settings files.
#include "common/asio.h"

#include "geo/geo_scheduler.h"
#include "geo/zvweb_config.h"
#include "router/keenetic_auth.h"
#include "routes.h"
#include "server/lifecycle.h"
#include "server/process.h"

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

}  // namespace

int main() {
    // Computed before anything else: later steps and every handler read them.
    zv::setBridgeAddress(zv::discoverBridgeAddress());
    zv::setRouterBaseURL(runToCompletion(zv::router::initializeKeeneticURL(zv::bridgeAddress())));
    zv::ipv4Pattern();

    zv::tuneProcess();
    auto refuse = [](const zv::Error& error) {
        std::fprintf(stderr, "Ошибка: %s\n", error.message.c_str());
        return 1;
    };
    if (auto checked = zv::checkPIDFile(); !checked) return refuse(checked.error());
    if (auto created = zv::createPIDFile(); !created) return refuse(created.error());
    // The PID file stays: the next start finds no process with its id and removes it.
    if (zv::bridgeAddress().empty()) return 1;

    zv::initializeFilePath();
    zv::geo::startGeoScheduler(zv::geo::loadZvWebConfig());

    auto store = zv::NewSessionStore();
    zv::SessionManager sessions(*store);
    zv::HttpServer server(zv::setupRoutes(sessions));
    int status = zv::serveUntilStopped(server, zv::bridgeAddress(), zv::kPanelPort);
    // Pending connection tasks refer to the server; end without unwinding them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
