#pragma once
// A one-shot "stop now" from whoever asked for some work (a handler whose browser went
// away) to the operations doing it. Loop thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace zv {

class CancelSignal {
public:
    // Keeps a handler registered while it lives.
    class Registration {
    public:
        Registration() = default;
        Registration(std::weak_ptr<CancelSignal> signal, std::uint64_t id) : signal_(std::move(signal)), id_(id) {}
        Registration(Registration&& other) noexcept
            : signal_(std::move(other.signal_)), id_(std::exchange(other.id_, 0)) {}
        Registration& operator=(Registration&& other) noexcept {
            if (this != &other) {
                release();
                signal_ = std::move(other.signal_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        ~Registration() { release(); }

    private:
        void release() {
            if (auto signal = signal_.lock(); signal && id_ != 0) signal->handlers_.erase(id_);
            id_ = 0;
        }
        std::weak_ptr<CancelSignal> signal_;
        std::uint64_t id_ = 0;
    };

    // Runs the registered handlers once, in registration order; later calls do nothing.
    void cancel() {
        if (canceled_) return;
        canceled_ = true;
        auto handlers = std::move(handlers_);  // a handler may drop registrations
        handlers_.clear();
        for (auto& [id, handler] : handlers) handler();
    }

    bool canceled() const { return canceled_; }
    // Nothing ever subscribed and it never fired: its owner may hand it out again.
    bool untouched() const { return !canceled_ && next_ == 0; }

    // For a source that costs something to watch (a client's socket): `start(context)` runs
    // once, at the first subscription, so the source is watched only while someone listens.
    // Null clears it.
    void startOnFirstSubscriber(void (*start)(void*), void* context) {
        start_ = start;
        startContext_ = context;
    }

    // `handler` runs on cancel(), or right away when the signal is already canceled.
    // A null signal never fires.
    [[nodiscard]] static Registration subscribe(const std::shared_ptr<CancelSignal>& signal,
                                                std::function<void()> handler) {
        if (!signal) return {};
        if (signal->canceled_) {
            handler();
            return {};
        }
        const auto id = ++signal->next_;
        signal->handlers_.emplace(id, std::move(handler));
        if (auto start = std::exchange(signal->start_, nullptr)) start(signal->startContext_);
        return Registration(signal, id);
    }

private:
    bool canceled_ = false;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::function<void()>> handlers_;
    void (*start_)(void*) = nullptr;
    void* startContext_ = nullptr;
};

}  // namespace zv
