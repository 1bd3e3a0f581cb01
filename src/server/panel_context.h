#pragma once
// What the process learns at start-up and its handlers read: built once in main.cpp,
// handed to the route setup and from there to each subsystem's routes. Handlers get it
// by reference; it outlives every connection. Tests build their own.
#include "server/route_table.h"
#include "server/sessions.h"

#include <string>
#include <utility>

namespace zv {

namespace history {
class Store;
}

struct PanelContext {
    SessionManager& sessions;
    // The first IPv4 address of the router's LAN bridge: the panel listens on it, and
    // clients and proxy interfaces are pointed at it.
    std::string bridgeAddress;
    // The router's web login, checked by the panel's login.
    std::string routerBaseUrl;
    // The domain list file. A daemon settings save that names another list replaces it;
    // only the loop reads or writes it, so a handler copies it before it waits.
    std::string domainListPath;
    // The change history the save workflows record into; none in tests that need none.
    history::Store* history = nullptr;
};

// A handler that needs the context, bound to it for the route table.
template <class ContextHandler>
Handler withContext(PanelContext& context, ContextHandler handler) {
    return [&context, handler = std::move(handler)](Request& request, Response& response) {
        return handler(request, response, context);
    };
}

}  // namespace zv
