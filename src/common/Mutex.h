#pragma once
// The mutexes of the server, annotated for clang's thread-safety analysis (common/ThreadSafety.h):
// the standard ones carry no annotations, so a field GUARDED_BY one of them would not be checked.
//
//     TMutexLock lock(mutex_);           // held to the end of the scope
//     while (!ready_) changed_.Wait(lock);
//
// TMutex wraps std::mutex, TRecursiveMutex std::recursive_mutex, TTimedMutex std::timed_mutex;
// TCondVar waits on a TMutexLock of a TMutex. Waits are written as loops around the guarded
// condition, so the analysis sees every read of guarded state under its lock.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/ThreadSafety.h"

namespace quillon {

template <class Native>
class CAPABILITY("mutex") TBasicMutex {
public:
    TBasicMutex() = default;
    TBasicMutex(const TBasicMutex&) = delete;
    TBasicMutex& operator=(const TBasicMutex&) = delete;

    void Lock() ACQUIRE() { native_.lock(); }
    void Unlock() RELEASE() { native_.unlock(); }
    // For a timed mutex: waits for the lock until `deadline` at most.
    template <class Clock, class Duration>
    bool TryLockUntil(const std::chrono::time_point<Clock, Duration>& deadline) TRY_ACQUIRE(true) {
        return native_.try_lock_until(deadline);
    }

private:
    friend class TCondVar;
    Native native_;
};

using TMutex = TBasicMutex<std::mutex>;
using TRecursiveMutex = TBasicMutex<std::recursive_mutex>;
using TTimedMutex = TBasicMutex<std::timed_mutex>;

// Holds a mutex for the rest of its scope; Unlock and Lock let it go for a while in between.
template <class Mutex>
class SCOPED_CAPABILITY TBasicLock {
public:
    explicit TBasicLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    // Takes over a lock the caller has just acquired.
    TBasicLock(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
    ~TBasicLock() RELEASE() {
        if (held_) mutex_.Unlock();
    }
    TBasicLock(const TBasicLock&) = delete;
    TBasicLock& operator=(const TBasicLock&) = delete;

    void Unlock() RELEASE() {
        mutex_.Unlock();
        held_ = false;
    }
    void Lock() ACQUIRE() {
        mutex_.Lock();
        held_ = true;
    }

private:
    friend class TCondVar;
    Mutex& mutex_;
    bool held_ = true;
};

using TMutexLock = TBasicLock<TMutex>;
using TRecursiveLock = TBasicLock<TRecursiveMutex>;
using TTimedLock = TBasicLock<TTimedMutex>;

class TCondVar {
public:
    // Each wait lets the lock go while it waits and holds it again when it returns; it may
    // return without a notification, so callers test their condition again.
    void Wait(TMutexLock& lock) {
        std::unique_lock native(lock.mutex_.native_, std::adopt_lock);
        wake_.wait(native);
        native.release();
    }
    // False when `deadline` passed.
    template <class Clock, class Duration>
    bool WaitUntil(TMutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock native(lock.mutex_.native_, std::adopt_lock);
        const bool notified = wake_.wait_until(native, deadline) == std::cv_status::no_timeout;
        native.release();
        return notified;
    }
    void NotifyOne() noexcept { wake_.notify_one(); }
    void NotifyAll() noexcept { wake_.notify_all(); }

private:
    std::condition_variable wake_;
};

}  // namespace quillon
