/*
 * Runs a service's start and stop handlers on one control thread while the calling thread waits
 * for the stop request. The two meet in a channel of flags under one mutex: the start's outcome
 * goes one way, the stop request the other. The call returns once the control thread has ended.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ServiceHandler.h"
#include "platform/ServiceHost.h"

namespace quillon::platform {

namespace {

// The control thread's mailbox: the main thread learns the start's outcome and hands in the
// stop request.
class TControlChannel {
public:
    void PostStarted(bool started) {
        std::lock_guard lock(mutex_);
        startDone_ = true;
        started_ = started;
        changed_.notify_all();
    }
    bool WaitStarted() {
        std::unique_lock lock(mutex_);
        // The flag, not the notification, carries the news, so a post made before this wait is not
        // lost.
        changed_.wait(lock, [this] { return startDone_; });
        return started_;
    }
    void PostStop() {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        changed_.notify_all();
    }
    void WaitStop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopRequested_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool startDone_ = false;
    bool started_ = false;
    bool stopRequested_ = false;
};

}  // namespace

int RunServiceInForeground(TService& service, const std::function<void()>& waitForStopRequest) {
    TControlChannel channel;

    std::thread control([&service, &channel] {
        service.SetStatus(TServiceState::StartPending);
        // False when the handler throws and also when it returns with `done` still false.
        const bool started = RunHandler(
            service, "failed to start", [&service](bool& done) { service.ServiceStart(done); });
        service.SetStatus(started ? TServiceState::Running : TServiceState::Stopped);
        channel.PostStarted(started);
        // After a failed start the caller posts no stop, so waiting for one here would block the
        // join forever.
        if (!started) return;

        channel.WaitStop();
        service.SetStatus(TServiceState::StopPending);
        RunHandler(service, "failed to stop", [&service](bool& done) { service.ServiceStop(done); });
        service.SetStatus(TServiceState::Stopped);
    });

    const bool started = channel.WaitStarted();
    if (started) {
        waitForStopRequest();
        channel.PostStop();
    }
    control.join();
    // The result reflects the start alone; a failing stop is reported by RunHandler but still
    // gives 0.
    return started ? 0 : 1;
}

}  // namespace quillon::platform
