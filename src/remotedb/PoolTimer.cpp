#include "remotedb/PoolTimer.h"

#include <chrono>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/Mutex.h"

namespace quillon::remotedb {

namespace {

using TClock = std::chrono::steady_clock;

// The one thread that runs every timer expiry of the process. Its queue holds weak references, so
// a timer that is freed while queued simply never fires.
class TTimerService {
public:
    static TTimerService& Instance() {
        static TTimerService service;
        return service;
    }

    std::uint64_t Schedule(TClock::time_point due, std::weak_ptr<TTimerSlot> slot) {
        TMutexLock lock(mutex_);
        std::uint64_t handle = ++lastHandle_;
        auto entry = queue_.emplace(due, TEntry{handle, std::move(slot)});
        byHandle_.emplace(handle, entry);
        // Only a timer due before the service would look again needs it awake: re-arming an idle
        // timer on every request wakes nobody.
        if (due < wakeAt_) wake_.NotifyOne();
        return handle;
    }

    bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    void Cancel(std::uint64_t handle) {
        TMutexLock lock(mutex_);
        auto found = byHandle_.find(handle);
        if (found == byHandle_.end()) return;
        queue_.erase(found->second);
        byHandle_.erase(found);
    }

private:
    struct TEntry {
        std::uint64_t Handle;
        std::weak_ptr<TTimerSlot> Slot;
    };
    using TQueue = std::multimap<TClock::time_point, TEntry>;

    TTimerService() : thread_([this] { Run(); }) {}
    ~TTimerService() {
        {
            TMutexLock lock(mutex_);
            stopping_ = true;
        }
        wake_.NotifyOne();
        thread_.join();
    }

    void Run();

    TMutex mutex_;
    TCondVar wake_;
    TQueue queue_ GUARDED_BY(mutex_);
    std::unordered_map<std::uint64_t, TQueue::iterator> byHandle_ GUARDED_BY(mutex_);
    std::uint64_t lastHandle_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    // When the service thread looks at the queue next: the end of its wait, max while it waits
    // without one, min while it is awake (it looks again before it waits).
    TClock::time_point wakeAt_ GUARDED_BY(mutex_) = TClock::time_point::min();
    std::thread thread_;
};

}  // namespace

class TTimerSlot : public std::enable_shared_from_this<TTimerSlot> {
public:
    explicit TTimerSlot(TPoolTimer::TPoolTimerCallback callback) : FCallback(std::move(callback)) {}

    void Update(std::int32_t interval, TTimerType timerType) {
        TMutexLock lock(FSection);
        StopLocked();
        FTimerType = timerType;
        FInterval = interval;
        if (FCallback && interval > 0) Arm();
    }

    void Stop() {
        TMutexLock lock(FSection);
        StopLocked();
    }

    bool Armed() const {
        TMutexLock lock(FSection);
        return FTimerHandle != 0;
    }

    // Runs on the service thread for the arming `handle`; an arming that has since been replaced
    // or stopped is ignored.
    void Expire(std::uint64_t handle) {
        TPoolTimer::TPoolTimerCallback callback;
        {
            TMutexLock lock(FSection);
            if (handle == 0 || handle != FTimerHandle) return;
            if (FTimerType == TTimerType::SingleShot)
                FTimerHandle = 0;
            else
                Arm();
            callback = FCallback;
        }
        // The callback may free the timer that owns this slot; the service still holds the slot,
        // and nothing here touches the timer afterwards.
        callback();
    }

private:
    void Arm() REQUIRES(FSection) {
        FTimerHandle = TTimerService::Instance().Schedule(
            TClock::now() + std::chrono::milliseconds(FInterval), weak_from_this());
    }

    void StopLocked() REQUIRES(FSection) {
        if (FTimerHandle == 0) return;
        TTimerService::Instance().Cancel(FTimerHandle);
        FTimerHandle = 0;
    }

    mutable TMutex FSection;
    const TPoolTimer::TPoolTimerCallback FCallback;
    TTimerType FTimerType GUARDED_BY(FSection) = TTimerType::SingleShot;
    std::int32_t FInterval GUARDED_BY(FSection) = 0;
    std::uint64_t FTimerHandle GUARDED_BY(FSection) = 0;
};

void TTimerService::Run() {
    TMutexLock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            wakeAt_ = TClock::time_point::max();
            wake_.Wait(lock);
            wakeAt_ = TClock::time_point::min();
            continue;
        }
        auto first = queue_.begin();
        if (first->first > TClock::now()) {
            // A copy: the entry may be cancelled and freed while the wait has the lock released.
            const auto due = first->first;
            wakeAt_ = due;
            wake_.WaitUntil(lock, due);
            wakeAt_ = TClock::time_point::min();
            continue;
        }
        TEntry entry = std::move(first->second);
        byHandle_.erase(entry.Handle);
        queue_.erase(first);
        lock.Unlock();
        if (auto slot = entry.Slot.lock()) {
            try {
                slot->Expire(entry.Handle);
            } catch (...) {
                // An expiry has nobody to report to; the timer thread must keep serving the others.
            }
        }
        lock.Lock();
    }
}

TPoolTimer::TPoolTimer(TPoolTimerCallback callback, std::int32_t interval, TTimerType timerType)
    : slot_(std::make_shared<TTimerSlot>(std::move(callback))) {
    Update(interval, timerType);
}

TPoolTimer::~TPoolTimer() { Stop(); }

void TPoolTimer::Update(std::int32_t interval, TTimerType timerType) { slot_->Update(interval, timerType); }

void TPoolTimer::Stop() { slot_->Stop(); }

bool TPoolTimer::Armed() const { return slot_->Armed(); }

bool TPoolTimer::OnServiceThread() { return TTimerService::Instance().OnThread(); }

}  // namespace quillon::remotedb
