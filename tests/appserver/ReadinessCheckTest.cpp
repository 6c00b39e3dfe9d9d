// The readiness check of the administration listener: the probe's verdict and message, one probe
// for a burst of checks, reuse for a second, and the 2 s limit on a probe that hangs.

#include "appserver/ReadinessCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillon::appserver {
namespace {

// A probe that fails or succeeds as the test says and counts how often it ran.
struct TScriptedProbe {
    std::atomic<int> runs{0};
    std::atomic<bool> fail{false};

    TReadinessCheck::TProbe Probe() {
        return [this] {
            ++runs;
            if (fail) throw std::runtime_error("I/O error during \"open\" operation for file \"x.fdb\"");
        };
    }
};

TEST(ReadinessCheck, AnswersTheProbesVerdictAndReusesItForASecond) {
    TScriptedProbe probe;
    TReadinessCheck check(probe.Probe());

    struct Step {
        const char* name;
        bool fail;
        std::chrono::milliseconds waitBefore;
        bool ready;
        const char* message;
        int runs;
    };
    const Step steps[] = {
        {"first check probes", false, std::chrono::milliseconds(0), true, "ok", 1},
        {"within a second: the cached answer, though the database is gone", true, std::chrono::milliseconds(0),
         true, "ok", 1},
        {"after a second: probed again", true, std::chrono::milliseconds(1100), false,
         "I/O error during \"open\" operation for file \"x.fdb\"", 2},
        {"back again after the next second", false, std::chrono::milliseconds(1100), true, "ok", 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        probe.fail = step.fail;
        std::this_thread::sleep_for(step.waitBefore);
        const auto result = check.Check();
        EXPECT_EQ(result.Ready, step.ready);
        EXPECT_EQ(result.Message, step.message);
        EXPECT_EQ(probe.runs, step.runs);
    }
}

TEST(ReadinessCheck, ABurstOfChecksSharesOneProbe) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> runs{0};
    TReadinessCheck check([&] {
        ++runs;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    });

    std::vector<std::future<TReadinessCheck::TResult>> checks;
    for (int i = 0; i < 6; ++i) checks.push_back(std::async(std::launch::async, [&] { return check.Check(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    for (auto& result : checks) EXPECT_TRUE(result.get().Ready);
    EXPECT_EQ(runs, 1);
}

TEST(ReadinessCheck, AProbeThatHangsIsNotReadyAfterTwoSecondsAndIsNotStartedTwice) {
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    auto runs = std::make_shared<std::atomic<int>>(0);
    {
        TReadinessCheck check([opened, runs] {
            ++*runs;
            opened.wait();
        });
        const auto result = check.Check();
        EXPECT_FALSE(result.Ready);
        EXPECT_EQ(result.Message, "The database did not answer within 2 s");
        // Past the cache time the probe still hangs: no second one starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_FALSE(check.Check().Ready);
        EXPECT_EQ(*runs, 1);
    }
    // The hanging probe outlives the check object and ends cleanly once it is let go (its thread
    // drops its copy of the probe, and so of `runs`, as it ends).
    gate->set_value();
    while (runs.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(*runs, 1);
}

}  // namespace
}  // namespace quillon::appserver
