#pragma once
// What installation needs from systemd and the system's tools: whether systemd is the running
// init system, and running a program such as systemctl or useradd.

#include <string>
#include <vector>

namespace quillon::platform {

// True when the system was booted with systemd (it creates /run/systemd/system at boot).
bool SystemdIsRunning();

// Runs the program `words[0]` (looked up in PATH) with the rest of `words` as its arguments,
// without a shell, waits for it and returns its exit status (a program ended by a signal counts
// as 128 + the signal number). Throws quillon::Exception (kind "EOSError") when it cannot be
// started.
int RunProgram(const std::vector<std::string>& words);

// RunProgram for `systemctl` with the arguments.
int RunSystemctl(const std::vector<std::string>& arguments);

}  // namespace quillon::platform
