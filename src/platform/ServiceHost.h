#pragma once
// A small service framework: runs one service in the foreground of its own process, the way
// systemd runs a unit of Type=notify. The start and stop handlers run one at a time on a
// control thread of their own; SIGTERM and SIGINT ask for the stop, SIGHUP for a reload (they are
// blocked in every thread and read from a signalfd, so RunService must be called before the
// process starts threads of its own: threads inherit the blocked set from the thread that creates
// them). Progress goes to the
// supervisor through sd_notify, which does nothing when the process runs without systemd.

#include <atomic>
#include <functional>
#include <string>

namespace quillon::platform {

enum class TServiceState { Stopped, StartPending, Running, StopPending };

// How long the supervisor should wait for the next report while a start or stop is pending.
inline constexpr unsigned kServiceWaitHintMs = 5000;

class TService {
public:
    explicit TService(std::string name) : name_(std::move(name)) {}
    virtual ~TService() = default;
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    const std::string& Name() const noexcept { return name_; }
    TServiceState Status() const noexcept { return status_.load(); }

    // Both run on the control thread. `Started` false ends the process with a failure status;
    // the handler writes its own event-log entry before it returns.
    virtual void ServiceStart(bool& Started) = 0;
    virtual void ServiceStop(bool& Stopped) = 0;

    // SIGHUP (Linux): take up again what can change while the service runs. Runs on the thread
    // that called RunService, only while the service runs: never alongside the start or the stop.
    // Nothing by default.
    virtual void ServiceReload() {}

    // Called on the thread of the handler with the message of an error that escaped it; the
    // service writes it to its event log.
    virtual void HandlerFailed(const std::string& message) noexcept = 0;

    // Tells the supervisor the current state. While a start or stop is pending each report
    // gives the handler another wait hint of time.
    void ReportStatus() const;

private:
    friend int RunService(TService& service);

// The part of RunService that every platform shares when the service runs in the foreground:
// start on a control thread, `waitForStopRequest` on the calling thread once the start
// succeeded, then the stop on the control thread. Returns the exit status as RunService does.
int RunServiceInForeground(TService& service, const std::function<void()>& waitForStopRequest);
    friend int RunServiceInForeground(TService& service, const std::function<void()>& waitForStopRequest);
    void SetStatus(TServiceState state);

    std::string name_;
    std::atomic<TServiceState> status_{TServiceState::Stopped};
};

// Runs `service` until SIGTERM or SIGINT arrives (or until its start fails), then stops it; each
// SIGHUP in between runs its ServiceReload.
// Returns the process exit status: 0 after a clean stop, 1 when the start failed. An error that
// escapes a handler goes to HandlerFailed and counts as a failed start (or a finished stop).
// The calling thread's signal mask is restored when it returns.
int RunService(TService& service);

// The part of RunService that every platform shares when the service runs in the foreground:
// start on a control thread, `waitForStopRequest` on the calling thread once the start
// succeeded, then the stop on the control thread. Returns the exit status as RunService does.
int RunServiceInForeground(TService& service, const std::function<void()>& waitForStopRequest);

}  // namespace quillon::platform
