#pragma once
// The thread that ends the launcher once the main application has run for the wait limit.

#include <QThread>
#include <chrono>
#include <utility>

#include "launcher/WaitLimit.h"
#include "platform/ProcessStart.h"

namespace quillon::launcher {

class TWaitThread : public QThread {
    Q_OBJECT

public:
    // A QThread never runs before start(), so the thread is always created suspended.
    explicit TWaitThread(std::chrono::milliseconds waitLimit = kDefaultWaitLimit);

    // The started main application (the write-only property Handle). Set before start().
    void SetHandle(platform::TProcessHandle handle) noexcept { FHandle = std::move(handle); }
    platform::TEvent& TermEvent() noexcept { return FTermEvent; }

    // Waits for the thread to end while still running, on the calling (main) thread, the call
    // the thread may be blocked in; a plain wait() would deadlock with such a thread.
    void WaitFor();

protected:
    void run() override { Execute(); }
    // Waits for the main application, the termination event or the limit; only the limit ends
    // the launcher, by running the application's quit on the main thread.
    void Execute();

private:
    platform::TProcessHandle FHandle;
    platform::TEvent FTermEvent;
    std::chrono::milliseconds FWaitLimit;
};

}  // namespace quillon::launcher
