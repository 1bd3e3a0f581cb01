/*
 * Provides the process's event loop, a coroutine sleep, detached tasks and a mutex whose waiters
 * sleep on timers. The mutex state has no locking of its own and relies on everything running on
 * the loop's one thread.
 */
#include "common/async.h"

namespace zv {

boost::asio::io_context& ioContext() {
    static boost::asio::io_context context{1};
    return context;
}

Task<void> sleepFor(std::chrono::steady_clock::duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    boost::system::error_code ignored;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

void spawnDetached(Task<void> task) {
    boost::asio::co_spawn(ioContext(), std::move(task), boost::asio::detached);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    if (!locked_) {
        locked_ = true;
        co_return Guard(this);
    }
    // The timer never expires by itself; unlock() cancels it to wake us, and
    // ownership passes directly to us (locked_ stays true).
    auto waiter = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                              boost::asio::steady_timer::time_point::max());
    // The queue and this coroutine share the timer, so it outlives its removal from the queue in
    // unlock().
    waiters_.push_back(waiter);
    boost::system::error_code ignored;
    co_await waiter->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    co_return Guard(this);
}

void AsyncMutex::unlock() {
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // locked_ stays true during the handover, so a lock() call made before the waiter resumes
    // joins the queue instead of overtaking it.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    next->cancel();
}

}  // namespace zv
