/*
 * Checks arming, expiry, re-arming and self-destruction of TPoolTimer against the real clock.
 * Callbacks run on another thread than the test, so they report through atomics. An expected event
 * is polled for with WaitFor, while the absence of one is checked after a fixed sleep. Variables a
 * callback uses are declared before the timer, so they outlive it.
 */
#include "remotedb/PoolTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace quillon::remotedb {
namespace {

using namespace std::chrono_literals;

// Waits (generously) until `done` holds.
template <class TPredicate>
bool WaitFor(TPredicate done, std::chrono::milliseconds limit = 30s) {
    // The steady clock keeps the limit independent of changes to the system time. The condition is
    // tested first, so one that already holds returns without sleeping, and the long limit costs
    // time only when a test fails.
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(PoolTimerTest, SingleShotFiresOnceAndDisarms) {
    std::atomic<int> fired{0};
    TPoolTimer timer([&] { ++fired; }, 10, TTimerType::SingleShot);
    EXPECT_TRUE(timer.Armed());
    ASSERT_TRUE(WaitFor([&] { return fired == 1; }));
    // The count may become visible while the callback is still returning, so the timer has to be
    // disarmed before it calls the callback.
    EXPECT_FALSE(timer.Armed());
    // Ten intervals of 10 ms, long enough for a timer that wrongly repeats to show itself.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fired, 1);
}

TEST(PoolTimerTest, PeriodicFiresRepeatedly) {
    std::atomic<int> fired{0};
    TPoolTimer timer([&] { ++fired; }, 5, TTimerType::Periodic);
    ASSERT_TRUE(WaitFor([&] { return fired >= 3; }));
    timer.Stop();
    EXPECT_FALSE(timer.Armed());
}

TEST(PoolTimerTest, IntervalOfZeroOrLessLeavesItDisarmed) {
    std::atomic<int> fired{0};
    TPoolTimer timer([&] { ++fired; }, -1, TTimerType::SingleShot);
    EXPECT_FALSE(timer.Armed());
    timer.Update(0, TTimerType::SingleShot);
    EXPECT_FALSE(timer.Armed());
    timer.Update(10000, TTimerType::SingleShot);
    EXPECT_TRUE(timer.Armed());
    // Updating with zero also cancels an expiry that is pending; the 10 seconds set before keep it
    // from firing in between.
    timer.Update(0, TTimerType::SingleShot);
    EXPECT_FALSE(timer.Armed());
}

TEST(PoolTimerTest, ReArmingReplacesThePendingExpiry) {
    std::atomic<int> fired{0};
    TPoolTimer timer([&] { ++fired; }, 20, TTimerType::SingleShot);
    timer.Update(600000, TTimerType::SingleShot);
    // Ten times the first interval of 20 ms, so the replaced expiry would have fired by now if it
    // were still pending.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer.Armed());
}

TEST(PoolTimerTest, CallbackMayDestroyItsOwnTimer) {
    std::atomic<bool> destroyed{false};
    std::unique_ptr<TPoolTimer> timer;
    timer = std::make_unique<TPoolTimer>(
        [&] {
            timer.reset();
            destroyed = true;
        },
        -1, TTimerType::SingleShot);
    timer->Update(5, TTimerType::SingleShot);
    ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
}

// Re-arming from many threads while expiries run (a stress test for the sanitizer build).
TEST(PoolTimerTest, ConcurrentReArmingIsSafe) {
    std::atomic<int> fired{0};
    // Counts the armings, the constructor's included: 1 + 4 * 2000 = 8001 in the end. A single
    // shot fires at most once per arming, which makes this the upper bound for fired.
    std::atomic<int> armed{0};
    TPoolTimer timer([&] { ++fired; }, 1, TTimerType::SingleShot);
    ++armed;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                timer.Update(1, TTimerType::SingleShot);
                ++armed;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // With the threads joined nothing re-arms the timer any more, so it must come to rest after
    // its last expiry.
    ASSERT_TRUE(WaitFor([&] { return !timer.Armed(); }));
    EXPECT_GE(fired, 1);
    EXPECT_LE(fired, armed);
}

}  // namespace
}  // namespace quillon::remotedb
