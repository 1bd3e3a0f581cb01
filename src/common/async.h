#pragma once
// One io_context on one thread runs all of the program's own code; waiting is
// always a timer or an asynchronous operation, never a blocking call.
#include "common/asio.h"

#include <chrono>
#include <deque>
#include <memory>

namespace zv {

template <class T = void>
using Task = boost::asio::awaitable<T>;

// The process-wide event loop (single-threaded).
boost::asio::io_context& ioContext();

// Suspends the calling coroutine without blocking the loop.
Task<void> sleepFor(std::chrono::steady_clock::duration duration);

// Starts a coroutine on the process loop and forgets it (background tasks).
void spawnDetached(Task<void> task);

// A mutex that may be held across co_await; waiters are resumed in FIFO order.
class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_) owner_->unlock();
        }

    private:
        AsyncMutex* owner_;
    };

    Task<Guard> lock();

private:
    void unlock();
    bool locked_ = false;
    std::deque<std::shared_ptr<boost::asio::steady_timer>> waiters_;
};

}  // namespace zv
