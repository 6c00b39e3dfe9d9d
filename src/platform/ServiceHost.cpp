#include "platform/ServiceHost.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/Exception.h"

namespace quillon::platform {

namespace {

// SIGTERM and SIGINT, blocked in every thread and taken from a signalfd by the main thread only.
// Blocking them (rather than installing a handler) also keeps them away from the handlers that
// libraries install for themselves: the Firebird client, for one, would otherwise shut down every
// database attachment of the process on SIGTERM, under the feet of the requests still running.
class TStopSignals {
public:
    TStopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
        fd_ = signalfd(-1, &signals_, SFD_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
            throw Exception("Cannot receive stop signals: " + std::system_category().message(error),
                            "EOSError");
        }
    }
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;
    ~TStopSignals() {
        // A second stop signal that came in while stopping has nothing left to stop.
        const timespec now{0, 0};
        while (sigtimedwait(&signals_, nullptr, &now) > 0) {
        }
        close(fd_);
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }

    void Wait() const {
        signalfd_siginfo info;
        while (read(fd_, &info, sizeof info) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t signals_;
    sigset_t previousMask_;
    int fd_ = -1;
};

// Runs a handler, turning an escaping error into a HandlerFailed report and `false`.
template <typename Handler>
bool RunHandler(TService& service, const std::string& name, Handler&& handler) {
    try {
        bool done = false;
        handler(done);
        return done;
    } catch (const std::exception& e) {
        service.HandlerFailed("Service " + service.Name() + " " + name + ": " + e.what());
    } catch (...) {
        service.HandlerFailed("Service " + service.Name() + " " + name + ": unknown error");
    }
    return false;
}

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

void TService::ReportStatus() const {
    switch (status_.load()) {
        case TServiceState::StartPending:
        case TServiceState::StopPending:
            sd_notifyf(0, "EXTEND_TIMEOUT_USEC=%u", kServiceWaitHintMs * 1000u);
            break;
        case TServiceState::Running:
            sd_notify(0, "READY=1");
            break;
        case TServiceState::Stopped:
            break;
    }
}

void TService::SetStatus(TServiceState state) {
    status_.store(state);
    if (state == TServiceState::StopPending)
        sd_notify(0, "STOPPING=1");
    else
        ReportStatus();
}

int RunService(TService& service) {
    TStopSignals signals;
    TControlChannel channel;

    std::thread control([&service, &channel] {
        service.SetStatus(TServiceState::StartPending);
        const bool started = RunHandler(
            service, "failed to start", [&service](bool& done) { service.ServiceStart(done); });
        service.SetStatus(started ? TServiceState::Running : TServiceState::Stopped);
        channel.PostStarted(started);
        if (!started) return;

        channel.WaitStop();
        service.SetStatus(TServiceState::StopPending);
        RunHandler(service, "failed to stop", [&service](bool& done) { service.ServiceStop(done); });
        service.SetStatus(TServiceState::Stopped);
    });

    const bool started = channel.WaitStarted();
    if (started) {
        signals.Wait();
        channel.PostStop();
    }
    control.join();
    return started ? 0 : 1;
}

}  // namespace quillon::platform
