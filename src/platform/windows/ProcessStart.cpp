#include "platform/ProcessStart.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <utility>

#include "common/Exception.h"
#include "platform/windows/WideText.h"

namespace quillon::platform {

namespace {

Exception OSError(const std::string& what, DWORD error) {
    return Exception(what + ": " + SystemErrorText(error), "EOSError");
}

// One argument as the receiving program's command-line parser (CommandLineToArgvW and the C
// runtime) splits it back out: quoted when it holds blanks or quotes, with the backslashes
// before a quote doubled.
std::wstring QuotedArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

TProcessHandle::TProcessHandle(TProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, kNoNativeHandle)) {}

TProcessHandle& TProcessHandle::operator=(TProcessHandle&& other) noexcept {
    if (this != &other) {
        Release();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, kNoNativeHandle);
    }
    return *this;
}

TProcessHandle::~TProcessHandle() { Release(); }

void TProcessHandle::Release() noexcept {
    if (pidfd_ != kNoNativeHandle) CloseHandle(pidfd_);
    pid_ = -1;
    pidfd_ = kNoNativeHandle;
}

TEvent::TEvent() : fd_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (fd_ == nullptr) throw OSError("Cannot create an event", GetLastError());
}

TEvent::~TEvent() { CloseHandle(fd_); }

void TEvent::Set() noexcept { SetEvent(fd_); }

TWaitResult WaitForProcessOrEvent(const TProcessHandle& process, const TEvent& event,
                                  std::chrono::milliseconds limit) noexcept {
    if (process.NativeHandle() == kNoNativeHandle) return TWaitResult::Failed;
    // The process comes first: with both signalled, the lower index is reported.
    const HANDLE handles[] = {process.NativeHandle(), event.NativeHandle()};
    const auto ms = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
    switch (WaitForMultipleObjects(2, handles, FALSE, ms)) {
        case WAIT_OBJECT_0: return TWaitResult::ProcessEnded;
        case WAIT_OBJECT_0 + 1: return TWaitResult::EventSet;
        case WAIT_TIMEOUT: return TWaitResult::Timeout;
        default: return TWaitResult::Failed;
    }
}

TProcessHandle StartProcess(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingFolder, void* ownerWindow) {
    std::wstring parameters;
    for (const std::string& argument : arguments) {
        if (!parameters.empty()) parameters += L' ';
        parameters += QuotedArgument(Widen(argument));
    }
    const std::wstring file = program.wstring();
    const std::wstring folder = workingFolder.wstring();

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = static_cast<HWND>(ownerWindow);
    info.lpVerb = nullptr;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) throw OSError("Cannot start \"" + program.string() + "\"", GetLastError());
    // Without a process handle (a document handed to a running program) there is nothing to wait
    // on; the wait then fails, which the caller treats like any failed wait.
    if (info.hProcess == nullptr) return TProcessHandle();
    return TProcessHandle(static_cast<int>(GetProcessId(info.hProcess)), info.hProcess);
}

int CurrentProcessId() noexcept { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace quillon::platform
