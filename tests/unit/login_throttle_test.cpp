/*
 * Drives the login throttle through pairs of beginAttempt and finishAttempt on a clock the tests
 * move by hand, so a quarter of an hour passes without waiting. beginAttempt returns the time
 * still to wait, zero meaning the attempt may go on, and finishAttempt reports its outcome and
 * tells whether that failure started a block. The tests cover the block itself, forgetting,
 * attempts still open and the bound on the address table.
 */
#include "server/login_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

struct ThrottleFixture {
    zv::LoginThrottle::Clock::time_point now{};
    // The lambda holds a pointer to this fixture, so a fixture must stay where it was built; a
    // copy would go on reading the first one's clock.
    zv::LoginThrottle throttle{[this] { return now; }};

    // One attempt that gets through to the router and fails.
    bool fail(const std::string& address) {
        EXPECT_EQ(throttle.beginAttempt(address), seconds(0)) << address;
        return throttle.finishAttempt(address, false);
    }
    void failTimes(const std::string& address, int times) {
        for (int i = 0; i < times; ++i) fail(address);
    }
};

}  // namespace

TEST(LoginThrottle, FiveFailuresBlockForFifteenMinutes) {
    ThrottleFixture f;
    f.failTimes("10.0.0.1", 4);
    EXPECT_TRUE(f.fail("10.0.0.1")) << "the fifth failure starts the block";
    EXPECT_EQ(f.throttle.beginAttempt("10.0.0.1"), minutes(15));
    EXPECT_EQ(f.throttle.beginAttempt("10.0.0.2"), seconds(0)) << "other addresses are not held back";

    f.now += minutes(14) + seconds(30);
    // The block has 15:00 - 14:30 = 0:30 left, although an attempt was refused at its very start.
    EXPECT_EQ(f.throttle.beginAttempt("10.0.0.1"), seconds(30)) << "refused attempts do not extend it";
    f.now += seconds(30);
    f.failTimes("10.0.0.1", 4);
    EXPECT_TRUE(f.fail("10.0.0.1")) << "after the block, five more failures are needed";
}

TEST(LoginThrottle, SuccessAndQuietTimeForgetFailures) {
    ThrottleFixture f;
    f.failTimes("10.0.0.1", 4);
    EXPECT_EQ(f.throttle.beginAttempt("10.0.0.1"), seconds(0));
    EXPECT_FALSE(f.throttle.finishAttempt("10.0.0.1", true));
    EXPECT_EQ(f.throttle.size(), 0u);
    f.failTimes("10.0.0.1", 4);
    // This attempt stays open until the next line reports it as the fifth failure.
    EXPECT_EQ(f.throttle.beginAttempt("10.0.0.1"), seconds(0)) << "the count started again after the success";
    f.throttle.finishAttempt("10.0.0.1", false);
    EXPECT_EQ(f.throttle.beginAttempt("10.0.0.1"), minutes(15));

    f.failTimes("10.0.0.2", 4);
    f.now += minutes(15);
    EXPECT_FALSE(f.fail("10.0.0.2")) << "failures a quarter of an hour old are forgotten";
}

TEST(LoginThrottle, AttemptsInFlightCountTowardsTheLimit) {
    ThrottleFixture f;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.throttle.beginAttempt("10.0.0.1"), seconds(0));
    EXPECT_GT(f.throttle.beginAttempt("10.0.0.1"), seconds(0)) << "a sixth side-by-side attempt";
    f.throttle.finishAttempt("10.0.0.1", true);
    EXPECT_EQ(f.throttle.beginAttempt("10.0.0.1"), seconds(0)) << "a finished one frees its place";
}

TEST(LoginThrottle, TableKeepsTheAddressesHeardFromLast) {
    ThrottleFixture f;
    f.failTimes("10.9.9.9", 5);
    // Starts at 1 because the blocked address already takes one place, so the loop fills the table
    // exactly to its limit.
    for (std::size_t i = 1; i < zv::LoginThrottle::kAddressLimit; ++i) {
        f.now += std::chrono::milliseconds(100);  // all within the block
        f.fail("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    }
    EXPECT_EQ(f.throttle.size(), zv::LoginThrottle::kAddressLimit);
    EXPECT_GT(f.throttle.beginAttempt("10.9.9.9"), seconds(0)) << "still there at the bound";

    f.now += std::chrono::milliseconds(100);
    f.fail("10.2.0.0");
    EXPECT_EQ(f.throttle.size(), zv::LoginThrottle::kAddressLimit);
    // The refused attempt above must not count as being heard from, or another address would have
    // been dropped.
    EXPECT_EQ(f.throttle.beginAttempt("10.9.9.9"), seconds(0)) << "the oldest was dropped for the newcomer";
}
