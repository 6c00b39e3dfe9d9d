#include "platform/ProcessStart.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>
#include <utility>

#include "common/Exception.h"

extern char** environ;

namespace quillon::platform {

namespace {

Exception OSError(const std::string& what, int error) {
    return Exception(what + ": " + std::system_category().message(error), "EOSError");
}

// posix_spawn's attribute and file-action objects, released on every path out.
class TSpawnSettings {
public:
    explicit TSpawnSettings(const std::filesystem::path& workingFolder) {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
        // The child must not inherit a blocked or ignored signal from whatever thread starts it.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = posix_spawn_file_actions_addchdir_np(&actions_, workingFolder.c_str());
        if (rc != 0) {
            Destroy();
            throw OSError("Cannot use working folder \"" + workingFolder.string() + "\"", rc);
        }
    }
    TSpawnSettings(const TSpawnSettings&) = delete;
    TSpawnSettings& operator=(const TSpawnSettings&) = delete;
    ~TSpawnSettings() { Destroy(); }

    const posix_spawnattr_t* Attributes() const noexcept { return &attr_; }
    const posix_spawn_file_actions_t* Actions() const noexcept { return &actions_; }

private:
    void Destroy() noexcept {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }

    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

}  // namespace

TProcessHandle::TProcessHandle(TProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

TProcessHandle& TProcessHandle::operator=(TProcessHandle&& other) noexcept {
    if (this != &other) {
        Release();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

TProcessHandle::~TProcessHandle() { Release(); }

void TProcessHandle::Release() noexcept {
    // The id cannot have been reused: an unreaped child keeps it.
    if (pid_ > 0) waitpid(pid_, nullptr, WNOHANG);
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = -1;
    pidfd_ = -1;
}

TEvent::TEvent() : fd_(eventfd(0, EFD_CLOEXEC)) {
    if (fd_ < 0) throw OSError("Cannot create an event", errno);
}

TEvent::~TEvent() { close(fd_); }

void TEvent::Set() noexcept {
    // Nobody reads the counter, so the descriptor stays readable: that is the manual reset.
    const std::uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

TWaitResult WaitForProcessOrEvent(const TProcessHandle& process, const TEvent& event,
                                  std::chrono::milliseconds limit) noexcept {
    using Clock = std::chrono::steady_clock;
    if (process.NativeHandle() < 0) return TWaitResult::Failed;
    pollfd fds[] = {{process.NativeHandle(), POLLIN, 0}, {event.NativeHandle(), POLLIN, 0}};
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int timeout = static_cast<int>(std::clamp<std::int64_t>(remaining.count(), 0, INT_MAX));
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return TWaitResult::Failed;
        if (ready == 0) return TWaitResult::Timeout;
        // A process descriptor becomes readable when the process ends (hang-up once it is reaped).
        if (fds[0].revents & (POLLIN | POLLHUP)) return TWaitResult::ProcessEnded;
        if (fds[1].revents & POLLIN) return TWaitResult::EventSet;
        return TWaitResult::Failed;
    }
}

TProcessHandle StartProcess(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingFolder, void* /*ownerWindow*/) {
    const TSpawnSettings settings(workingFolder);
    const std::string programName = program.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(programName.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, programName.c_str(), settings.Actions(), settings.Attributes(),
                               argv.data(), environ);
    if (rc != 0) throw OSError("Cannot start \"" + programName + "\"", rc);
    // Without a descriptor the process still runs; waiting for it then fails, which the caller
    // treats like any failed wait.
    // Through syscall(2): glibc 2.36 declares pidfd_open without C linkage for C++.
    return TProcessHandle(pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

int CurrentProcessId() noexcept { return static_cast<int>(getpid()); }

}  // namespace quillon::platform
