#include "platform/ServiceHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// Write end of the self-pipe; the signal handler only writes one byte to it.
std::atomic<int> gWakeFd{-1};

extern "C" void OnStopSignal(int) {
    const int savedErrno = errno;
    const int fd = gWakeFd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

// The self-pipe and the handlers for SIGTERM and SIGINT, for the duration of one run.
class TStopSignals {
public:
    TStopSignals() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw Exception("Cannot create the stop-signal pipe: " +
                                std::system_category().message(errno),
                            "EOSError");
        readFd_ = fds[0];
        writeFd_ = fds[1];
        gWakeFd.store(writeFd_);
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, &previousTerm_);
        sigaction(SIGINT, &action, &previousInt_);
    }
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;
    ~TStopSignals() {
        sigaction(SIGTERM, &previousTerm_, nullptr);
        sigaction(SIGINT, &previousInt_, nullptr);
        gWakeFd.store(-1);
        close(writeFd_);
        close(readFd_);
    }

    void Wait() const {
        pollfd pfd{readFd_, POLLIN, 0};
        while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
        }
    }

private:
    int readFd_ = -1;
    int writeFd_ = -1;
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
};

// Runs a handler, turning an escaping error into an event-log entry and `false`.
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
