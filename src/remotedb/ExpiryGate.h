#pragma once
// TExpiryGate: lets idle-timer expiries into the registry until the registry closes it. Closing
// waits for the expiries already inside, so once the registry's destructor has closed the gate,
// no timer thread can reach it any more. Expiries share ownership of the gate, so it outlives the
// registry for those that arrive late.

#include <condition_variable>
#include <mutex>

#include "common/ScopeGuard.h"

namespace quillon::remotedb {

class TExpiryGate {
public:
    // Runs `expire` unless the gate is closed.
    template <class TExpire>
    void Pass(TExpire&& expire) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            ++inside_;
        }
        ScopeGuard leave([this] {
            std::lock_guard lock(mutex_);
            if (--inside_ == 0) left_.notify_all();
        });
        expire();
    }

    void Close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        left_.wait(lock, [this] { return inside_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable left_;
    int inside_ = 0;
    bool closed_ = false;
};

}  // namespace quillon::remotedb
