#pragma once
// The panel's HTTP/1.1 server: one coroutine per connection on the process loop.
#include "common/error.h"
#include "server/route_table.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace zv {

// Limits the server sets for itself; each protects the panel from a client that
// would otherwise hold a connection or memory on a small router.
struct ServerLimits {
    // Connections served at once. At the bound, the oldest connection still waiting for
    // its request header is closed for a newcomer (as nginx does with idle keep-alive
    // connections), so clients that never finish a header cannot lock others out; only
    // when every connection has a request in progress do newcomers wait in the backlog.
    // Each waiting connection costs some 10 KiB, so the bound stays within the memory
    // target.
    std::size_t maxConnections = 512;
    // A kept-alive connection with no next request is closed after this.
    std::chrono::seconds idleTimeout{60};
    // Once a request has begun, its header must be complete within this, so a
    // client trickling header bytes cannot hold the connection.
    std::chrono::seconds headerTimeout{10};
    // Reading a request body and writing a reply each get this long.
    std::chrono::seconds bodyTimeout{60};
    std::chrono::seconds writeTimeout{60};
    // Request line plus header fields.
    std::uint32_t headerLimit = 64 * 1024;
};

class HostCheck;

class HttpServer {
public:
    explicit HttpServer(RouteTable routes, ServerLimits limits = {});
    ~HttpServer();

    // The names requests may carry in Host; without one, IP literals and "localhost" only.
    void setHostCheck(std::shared_ptr<const HostCheck> hosts);

    Result<void> listen(const std::string& address, std::uint16_t port);
    // Accepts until shutdown() closes the listener (then no error) or accepting fails.
    Task<Result<void>> serve();
    // Stops accepting, closes idle connections and waits until the connections
    // with a request in progress have answered and closed.
    Task<void> shutdown();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv
