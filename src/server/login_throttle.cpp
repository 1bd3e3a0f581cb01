/*
 * Counts failed and unfinished logins per client address and works out how long the next one must
 * wait. beginAttempt takes a pending place that finishAttempt gives back, so calls come in pairs;
 * both go through entryFor, which resets stale entries and keeps the map bounded.
 */
#include "server/login_throttle.h"

#include <algorithm>

namespace zv {

LoginThrottle::LoginThrottle() : LoginThrottle([] { return Clock::now(); }) {}

LoginThrottle::LoginThrottle(Now now) : now_(std::move(now)) {}

// The address's entry, fresh when it had none or its quiet time is over.
LoginThrottle::Entry& LoginThrottle::entryFor(const std::string& address, Clock::time_point now) {
    auto found = entries_.find(address);
    if (found != entries_.end()) {
        Entry& entry = found->second;
        // An entry with attempts pending is not reset, however old, so their places stay counted.
        if (entry.pending == 0 && now - entry.lastSeen >= kBlockTime) entry = Entry{};
        return entry;
    }
    if (entries_.size() >= kAddressLimit) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.lastSeen < b.second.lastSeen;
        });
        entries_.erase(oldest);
    }
    return entries_[address];
}

std::chrono::seconds LoginThrottle::beginAttempt(const std::string& address) {
    const auto now = now_();
    Entry& entry = entryFor(address, now);
    if (entry.failures >= kFailureLimit) {
        const auto left = entry.lastSeen + kBlockTime - now;
        // Rounded up and at least 1, because zero would tell the caller to go ahead: 0.2 s left
        // gives 1.
        return std::max(std::chrono::ceil<std::chrono::seconds>(left), std::chrono::seconds(1));
    }
    // Attempts still waiting for the router may yet fill the limit.
    if (entry.failures + entry.pending >= kFailureLimit) return kBlockTime;
    ++entry.pending;
    entry.lastSeen = now;
    return std::chrono::seconds(0);
}

bool LoginThrottle::finishAttempt(const std::string& address, bool succeeded) {
    const auto now = now_();
    Entry& entry = entryFor(address, now);
    // The entry can be fresh if the address was dropped for room in the meantime, so pending may
    // already be 0.
    if (entry.pending > 0) --entry.pending;
    if (succeeded) {
        entry.failures = 0;
        if (entry.pending == 0) entries_.erase(address);
        return false;
    }
    ++entry.failures;
    entry.lastSeen = now;
    // Equality reports the block once, on the fifth failure.
    return entry.failures == kFailureLimit;
}

}  // namespace zv
