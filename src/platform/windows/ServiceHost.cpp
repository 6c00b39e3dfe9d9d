// The service framework on Windows: the process is the dispatcher of its one service. The
// service control manager's dispatcher thread hands control requests to the handler, which
// queues them to the control thread (the thread the manager runs ServiceMain on); start, stop,
// pause and continue run there one at a time. Started from a console the dispatcher cannot
// connect (error 1063), and the service runs in the foreground until Ctrl+C or the console closes.

#include "platform/ServiceHost.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "common/Exception.h"
#include "platform/ServiceHandler.h"
#include "platform/windows/WideText.h"

namespace quillon::platform {

namespace {

// What the service control manager has been told, for the one service of the process.
struct TScmStatus {
    std::mutex mutex;
    SERVICE_STATUS_HANDLE handle = nullptr;  // nullptr while running from a console
    bool paused = false;
    bool failed = false;
    DWORD lastState = 0;
    DWORD checkPoint = 0;
};

TScmStatus& Scm() {
    static TScmStatus status;
    return status;
}

// Control codes on their way from the dispatcher thread to the control thread.
class TControlQueue {
public:
    void Post(DWORD code) {
        std::lock_guard lock(mutex_);
        codes_.push_back(code);
        changed_.notify_all();
    }
    DWORD Take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !codes_.empty(); });
        const DWORD code = codes_.front();
        codes_.pop_front();
        return code;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<DWORD> codes_;
};

TControlQueue& Controls() {
    static TControlQueue queue;
    return queue;
}

// ServiceMain has the manager's fixed signature; RunService leaves the control loop here.
std::function<void()> g_controlLoop;

DWORD ScmState(TServiceState state, bool paused) {
    switch (state) {
        case TServiceState::StartPending: return SERVICE_START_PENDING;
        case TServiceState::Running: return paused ? SERVICE_PAUSED : SERVICE_RUNNING;
        case TServiceState::StopPending: return SERVICE_STOP_PENDING;
        case TServiceState::Stopped: break;
    }
    return SERVICE_STOPPED;
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
        case SERVICE_CONTROL_INTERROGATE:
            Controls().Post(control);
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, wchar_t**) { g_controlLoop(); }

HANDLE g_consoleStop = nullptr;

BOOL WINAPI ConsoleControl(DWORD) {
    SetEvent(g_consoleStop);
    return TRUE;
}

}  // namespace

void TService::ReportStatus() const {
    TScmStatus& scm = Scm();
    std::lock_guard lock(scm.mutex);
    if (scm.handle == nullptr) return;
    const DWORD state = ScmState(status_.load(), scm.paused);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    scm.checkPoint = pending && state == scm.lastState ? scm.checkPoint + 1 : 0;
    scm.lastState = state;

    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    if (state == SERVICE_RUNNING || state == SERVICE_PAUSED)
        status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    status.dwWin32ExitCode = scm.failed ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = scm.failed ? 1 : 0;
    status.dwCheckPoint = scm.checkPoint;
    status.dwWaitHint = pending ? kServiceWaitHintMs : 0;
    if (!SetServiceStatus(scm.handle, &status)) {
        const_cast<TService*>(this)->HandlerFailed("Service " + name_ + " status report failed: " +
                                                   SystemErrorText(GetLastError()));
    }
}

void TService::SetStatus(TServiceState state) {
    status_.store(state);
    ReportStatus();
}

int RunService(TService& service) {
    int exitCode = 0;
    g_controlLoop = [&service, &exitCode] {
        TScmStatus& scm = Scm();
        const std::wstring name = Widen(service.Name());
        {
            std::lock_guard lock(scm.mutex);
            scm.handle = RegisterServiceCtrlHandlerExW(name.c_str(), ControlHandler, nullptr);
            if (scm.handle == nullptr) {
                exitCode = 1;
                return;
            }
        }
        service.SetStatus(TServiceState::StartPending);
        const bool started = RunHandler(
            service, "failed to start", [&service](bool& done) { service.ServiceStart(done); });
        if (!started) {
            exitCode = 1;
            {
                std::lock_guard lock(scm.mutex);
                scm.failed = true;
            }
            service.SetStatus(TServiceState::Stopped);
            return;
        }
        service.SetStatus(TServiceState::Running);
        for (;;) {
            const DWORD control = Controls().Take();
            switch (control) {
                case SERVICE_CONTROL_STOP:
                    service.SetStatus(TServiceState::StopPending);
                    RunHandler(service, "failed to stop", [&service](bool& done) { service.ServiceStop(done); });
                    service.SetStatus(TServiceState::Stopped);
                    return;
                case SERVICE_CONTROL_SHUTDOWN:
                    // The system is going down: the process ends without the stop handler.
                    service.SetStatus(TServiceState::StopPending);
                    service.SetStatus(TServiceState::Stopped);
                    return;
                case SERVICE_CONTROL_PAUSE:
                case SERVICE_CONTROL_CONTINUE: {
                    // Pausing only marks the service; the listener goes on serving.
                    std::lock_guard lock(scm.mutex);
                    scm.paused = control == SERVICE_CONTROL_PAUSE;
                    break;
                }
                default:
                    break;
            }
            service.ReportStatus();
        }
    };

    const std::wstring name = Widen(service.Name());
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(name.c_str()), ServiceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return exitCode;
    const DWORD error = GetLastError();
    if (error != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        throw Exception("Service " + service.Name() + " cannot connect to the service control manager: " +
                            SystemErrorText(error),
                        "EOSError");

    g_consoleStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_consoleStop == nullptr)
        throw Exception("Cannot create an event: " + SystemErrorText(GetLastError()), "EOSError");
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
    const int status = RunServiceInForeground(service, [] { WaitForSingleObject(g_consoleStop, INFINITE); });
    SetConsoleCtrlHandler(ConsoleControl, FALSE);
    return status;
}

}  // namespace quillon::platform
