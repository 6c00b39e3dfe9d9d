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
#include "platform/ServiceHandler.h"

namespace quillon::platform {

namespace {

// SIGTERM and SIGINT (stop) and SIGHUP (reload), blocked in every thread and taken from a
// signalfd by the main thread only. Blocking them (rather than installing a handler) also keeps
// them away from the handlers that libraries install for themselves: the Firebird client, for
// one, would otherwise shut down every database attachment of the process on SIGTERM, under the
// feet of the requests still running.
class TControlSignals {
public:
    TControlSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
        fd_ = signalfd(-1, &signals_, SFD_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
            throw Exception("Cannot receive stop signals: " + std::system_category().message(error),
                            "EOSError");
        }
    }
    TControlSignals(const TControlSignals&) = delete;
    TControlSignals& operator=(const TControlSignals&) = delete;
    ~TControlSignals() {
        // A signal that came in while stopping has nothing left to act on.
        const timespec now{0, 0};
        while (sigtimedwait(&signals_, nullptr, &now) > 0) {
        }
        close(fd_);
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }

    // Returns at the first stop signal; runs `reload` for each SIGHUP before it.
    template <typename Reload>
    void WaitForStop(Reload&& reload) const {
        for (;;) {
            signalfd_siginfo info;
            const ssize_t got = read(fd_, &info, sizeof info);
            if (got < 0 && errno == EINTR) continue;
            if (got != static_cast<ssize_t>(sizeof info) || info.ssi_signo != SIGHUP) return;
            reload();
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
    // A client or a log reader that went away makes its write fail; it never ends the service.
    ::signal(SIGPIPE, SIG_IGN);
    TControlSignals signals;
    return RunServiceInForeground(service, [&signals, &service] {
        signals.WaitForStop([&service] {
            RunHandler(service, "failed to reload", [&service](bool& done) {
                service.ServiceReload();
                done = true;
            });
        });
    });
}

}  // namespace quillon::platform
