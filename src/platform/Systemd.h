#pragma once
// The two things installation needs from systemd itself: whether it is the running init system,
// and its control program for (un)registering a unit.

#include <string>
#include <vector>

namespace quillon::platform {

// True when the system was booted with systemd (it creates /run/systemd/system at boot).
bool SystemdIsRunning();

// Runs `systemctl` with the arguments, waits for it and returns its exit status (a program
// ended by a signal counts as 128 + the signal number). Throws quillon::Exception (kind
// "EOSError") when systemctl cannot be started.
int RunSystemctl(const std::vector<std::string>& arguments);

}  // namespace quillon::platform
