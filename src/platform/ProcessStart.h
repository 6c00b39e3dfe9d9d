#pragma once
// Starting another program and waiting for it to end, for a termination event or for a time
// limit, whichever comes first. The started process is held by a process file descriptor (a
// process handle on Windows), so a wait can never observe a different process that happens to
// reuse the same id.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::platform {

#ifdef _WIN32
using TNativeHandle = void*;  // HANDLE; nullptr when there is none
inline constexpr TNativeHandle kNoNativeHandle = nullptr;
#else
using TNativeHandle = int;  // file descriptor; -1 when there is none
inline constexpr TNativeHandle kNoNativeHandle = -1;
#endif

// A started child process. Move-only; the last owner reaps the process if it has already ended
// (a process still running is left alone and simply outlives its owner).
class TProcessHandle {
public:
    TProcessHandle() noexcept = default;
    TProcessHandle(int pid, TNativeHandle pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
    TProcessHandle(TProcessHandle&& other) noexcept;
    TProcessHandle& operator=(TProcessHandle&& other) noexcept;
    TProcessHandle(const TProcessHandle&) = delete;
    TProcessHandle& operator=(const TProcessHandle&) = delete;
    ~TProcessHandle();

    int Pid() const noexcept { return pid_; }
    // What a wait waits on; kNoNativeHandle when there is nothing to wait on.
    TNativeHandle NativeHandle() const noexcept { return pidfd_; }

private:
    void Release() noexcept;

    int pid_ = -1;
    TNativeHandle pidfd_ = kNoNativeHandle;
};

// A manual-reset event: not signalled when created, and once set it stays set.
class TEvent {
public:
    TEvent();  // throws quillon::Exception with the system's reason
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;
    ~TEvent();

    void Set() noexcept;
    TNativeHandle NativeHandle() const noexcept { return fd_; }

private:
    TNativeHandle fd_;
};

enum class TWaitResult { ProcessEnded, EventSet, Timeout, Failed };

// Waits until the process ends or the event is set, at most `limit`. When both have happened
// the process counts first. A handle without a process descriptor makes the wait fail at once.
TWaitResult WaitForProcessOrEvent(const TProcessHandle& process, const TEvent& event,
                                  std::chrono::milliseconds limit) noexcept;

// Starts `program` with `arguments` (argv[1] onwards, passed as they stand, no shell involved)
// in `workingFolder`, with the caller's environment and default signal dispositions.
// Throws quillon::Exception (kind "EOSError") naming the program and the system's reason when
// the program cannot be run (missing, not executable, not a program, bad working folder).
//
// On Windows the shell starts it (ShellExecuteExW, default verb, shown normally), with the
// arguments joined into one parameter string (an argument holding blanks or quotes is quoted).
// The shell reports a failure itself, in a message box owned by `ownerWindow` (an HWND), before
// the exception is thrown; `ownerWindow` means nothing elsewhere.
TProcessHandle StartProcess(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingFolder, void* ownerWindow = nullptr);

int CurrentProcessId() noexcept;

}  // namespace quillon::platform
