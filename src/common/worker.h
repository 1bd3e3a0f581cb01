#pragma once
// Work that would stall the loop (reading big files, hashing, counting) runs on a worker
// thread of its subsystem; what it returns comes back on the loop. The work must not touch
// anything the loop owns.
#include "common/async.h"

#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace zv {

// Started on construction; the loop goes on and takes the result later. `onLoop`, when
// given, runs on the loop as soon as the work is done, whether anyone waits yet or not.
template <class T>
class Background {
public:
    template <class Work>
    Background(boost::asio::thread_pool& pool, Work work) : Background(pool, std::move(work), [](T value) { return value; }) {}

    template <class Work, class OnLoop>
    Background(boost::asio::thread_pool& pool, Work work, OnLoop onLoop) : state_(std::make_shared<State>()) {
        // The guard keeps a loop with nothing else to do from returning meanwhile.
        auto busy = boost::asio::make_work_guard(ioContext());
        boost::asio::post(pool, [state = state_, busy = std::move(busy), work = std::move(work),
                                 onLoop = std::move(onLoop)]() mutable {
            auto done = work();
            boost::asio::post(ioContext(), [state, busy = std::move(busy), done = std::move(done),
                                            onLoop = std::move(onLoop)]() mutable {
                state->value.emplace(onLoop(std::move(done)));
                state->ready.cancel();
            });
        });
    }

    // Waits for the work; once only.
    Task<T> result() {
        if (!state_->value) {
            boost::system::error_code cancelled;
            co_await state_->ready.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
        }
        co_return std::move(*state_->value);
    }

private:
    struct State {
        std::optional<T> value;
        boost::asio::steady_timer ready{ioContext(), boost::asio::steady_timer::time_point::max()};
    };
    std::shared_ptr<State> state_;
};

// Runs `work` on the pool and waits for it.
template <class T, class Work>
Task<T> onWorker(boost::asio::thread_pool& pool, Work work) {
    co_return co_await Background<T>(pool, std::move(work)).result();
}

}  // namespace zv
