#include "remotedb/PoolTimer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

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
        std::lock_guard lock(mutex_);
        std::uint64_t handle = ++lastHandle_;
        auto entry = queue_.emplace(due, TEntry{handle, std::move(slot)});
        byHandle_.emplace(handle, entry);
        wake_.notify_one();
        return handle;
    }

    bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    void Cancel(std::uint64_t handle) {
        std::lock_guard lock(mutex_);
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
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    TQueue queue_;
    std::unordered_map<std::uint64_t, TQueue::iterator> byHandle_;
    std::uint64_t lastHandle_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

class TTimerSlot : public std::enable_shared_from_this<TTimerSlot> {
public:
    explicit TTimerSlot(TPoolTimer::TPoolTimerCallback callback) : FCallback(std::move(callback)) {}

    void Update(std::int32_t interval, TTimerType timerType) {
        std::lock_guard lock(FSection);
        StopLocked();
        FTimerType = timerType;
        FInterval = interval;
        if (FCallback && interval > 0) Arm();
    }

    void Stop() {
        std::lock_guard lock(FSection);
        StopLocked();
    }

    bool Armed() const {
        std::lock_guard lock(FSection);
        return FTimerHandle != 0;
    }

    // Runs on the service thread for the arming `handle`; an arming that has since been replaced
    // or stopped is ignored.
    void Expire(std::uint64_t handle) {
        TPoolTimer::TPoolTimerCallback callback;
        {
            std::lock_guard lock(FSection);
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
    void Arm() {
        FTimerHandle = TTimerService::Instance().Schedule(
            TClock::now() + std::chrono::milliseconds(FInterval), weak_from_this());
    }

    void StopLocked() {
        if (FTimerHandle == 0) return;
        TTimerService::Instance().Cancel(FTimerHandle);
        FTimerHandle = 0;
    }

    mutable std::mutex FSection;
    TPoolTimer::TPoolTimerCallback FCallback;
    TTimerType FTimerType = TTimerType::SingleShot;
    std::int32_t FInterval = 0;
    std::uint64_t FTimerHandle = 0;
};

void TTimerService::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = queue_.begin();
        if (first->first > TClock::now()) {
            // A copy: the entry may be cancelled and freed while the wait has the lock released.
            const auto due = first->first;
            wake_.wait_until(lock, due);
            continue;
        }
        TEntry entry = std::move(first->second);
        byHandle_.erase(entry.Handle);
        queue_.erase(first);
        lock.unlock();
        if (auto slot = entry.Slot.lock()) {
            try {
                slot->Expire(entry.Handle);
            } catch (...) {
                // An expiry has nobody to report to; the timer thread must keep serving the others.
            }
        }
        lock.lock();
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
