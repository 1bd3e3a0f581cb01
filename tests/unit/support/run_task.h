#pragma once
// Runs coroutines on the process loop, for tests.
#include "common/async.h"

#include <exception>
#include <optional>

namespace zv::testing {

template <class T>
T runTask(Task<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(ioContext(), std::move(task), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error) result.emplace(std::move(value));
    });
    ioContext().restart();
    while (!result && !failure) ioContext().run_one();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runTask(Task<void> task) {
    bool done = false;
    std::exception_ptr failure;
    boost::asio::co_spawn(ioContext(), std::move(task), [&](std::exception_ptr error) {
        failure = error;
        done = true;
    });
    ioContext().restart();
    while (!done) ioContext().run_one();
    if (failure) std::rethrow_exception(failure);
}

// Runs `client` (a callable returning Task<T>), then the loop until it has no work left,
// so nothing the task started (timers, child processes) outlives the call.
template <class MakeTask>
auto runAlone(MakeTask client) {
    using T = typename decltype(client())::value_type;
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(
        ioContext(), [&]() -> Task<void> { result.emplace(co_await client()); },
        [&](std::exception_ptr error) { failure = error; });
    ioContext().restart();
    ioContext().run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace zv::testing
