#pragma once
// TExpiryGate: lets idle-timer expiries into the registry until the registry closes it. Closing
// waits for the expiries already inside, so once the registry's destructor has closed the gate,
// no timer thread can reach it any more. Expiries share ownership of the gate, so it outlives the
// registry for those that arrive late.

#include "common/Mutex.h"
#include "common/ScopeGuard.h"

namespace quillon::remotedb {

class TExpiryGate {
public:
    // Runs `expire` unless the gate is closed.
    template <class TExpire>
    void Pass(TExpire&& expire) {
        {
            TMutexLock lock(mutex_);
            if (closed_) return;
            ++inside_;
        }
        ScopeGuard leave([this] {
            TMutexLock lock(mutex_);
            if (--inside_ == 0) left_.NotifyAll();
        });
        expire();
    }

    void Close() {
        TMutexLock lock(mutex_);
        closed_ = true;
        while (inside_ != 0) left_.Wait(lock);
    }

private:
    TMutex mutex_;
    TCondVar left_;
    int inside_ GUARDED_BY(mutex_) = 0;
    bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace quillon::remotedb
