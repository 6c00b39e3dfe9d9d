#include "platform/ServiceHost.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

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
    return RunServiceInForeground(service, [&signals] { signals.Wait(); });
}

}  // namespace quillon::platform
