#pragma once
// Failed logins per client address, so that guessing the router's password through the
// panel stops after a few tries instead of running at the speed of the router's login.
// Only the loop thread touches it, so it takes no lock.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

namespace zv {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // This many failures in a row block the address for kBlockTime, counted from the last
    // one. Failures are also forgotten after kBlockTime without another, so an old typo does
    // not count towards a block.
    static constexpr int kFailureLimit = 5;
    static constexpr std::chrono::minutes kBlockTime{15};
    // Addresses kept; beyond it, the one heard from longest ago is forgotten.
    static constexpr std::size_t kAddressLimit = 1024;

    LoginThrottle();
    explicit LoginThrottle(Now now);

    // Zero when `address` may ask the router now; the attempt then counts as pending until
    // finishAttempt, so attempts sent side by side cannot get past the limit. Otherwise the
    // time it must still wait.
    std::chrono::seconds beginAttempt(const std::string& address);
    // A success clears the address's failures. Returns true when this failure starts a block.
    bool finishAttempt(const std::string& address, bool succeeded);

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        int failures = 0;
        int pending = 0;
        Clock::time_point lastSeen;
    };

    Entry& entryFor(const std::string& address, Clock::time_point now);

    Now now_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zv
