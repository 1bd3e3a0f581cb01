#pragma once
// Runs a client coroutine against test servers on the process loop: starts them, runs
// the client, stops them, and returns when nothing is left on the loop.
#include "common/async.h"

#include <optional>

namespace zv::testing {

// Each server has start() and stop().
template <class MakeTask, class... Servers>
auto runWithServers(MakeTask client, Servers&... servers) {
    using T = typename decltype(client())::value_type;
    std::optional<T> result;
    (servers.start(), ...);
    boost::asio::co_spawn(
        ioContext(),
        [&]() -> Task<void> {
            result.emplace(co_await client());
            (servers.stop(), ...);
        },
        boost::asio::detached);
    ioContext().restart();
    ioContext().run();
    return std::move(*result);
}

}  // namespace zv::testing
