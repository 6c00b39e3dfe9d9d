#pragma once
// TPoolTimer: the idle timer of a remote database. All timers share one timer service (a thread
// with a deadline queue). Every arming gets a handle of its own that is never reused, so an expiry
// that was already under way when the timer was re-armed or stopped finds a different handle and
// does nothing: it can neither fire twice nor cancel the newer arming.

#include <cstdint>
#include <functional>
#include <memory>

namespace quillon::remotedb {

enum class TTimerType { Periodic = 0, SingleShot = 1 };

class TTimerSlot;

class TPoolTimer {
public:
    // The callback runs on the timer service's thread. Whatever value it needs is captured by it.
    using TPoolTimerCallback = std::function<void()>;

    TPoolTimer(TPoolTimerCallback callback, std::int32_t interval, TTimerType timerType);
    ~TPoolTimer();  // Stop
    TPoolTimer(const TPoolTimer&) = delete;
    TPoolTimer& operator=(const TPoolTimer&) = delete;

    // Stops, then arms again for `interval` milliseconds; 0 or less leaves the timer disarmed.
    void Update(std::int32_t interval, TTimerType timerType);
    // Disarms without waiting for an expiry that is already running its callback.
    void Stop();
    bool Armed() const;
    // Whether the caller runs on the timer service's thread (an expiry's callback).
    static bool OnServiceThread();

private:
    // Shared with the timer service's queue entries, so an expiry never reaches a freed timer.
    std::shared_ptr<TTimerSlot> slot_;
};

}  // namespace quillon::remotedb
