#pragma once
// The command line the launcher gives the main application.

#include <filesystem>
#include <string>
#include <vector>

namespace quillon::launcher {

inline constexpr const char* kMainApplicationName = "Quillon.exe";

struct TLaunchCommand {
    std::filesystem::path Program;
    // The parameter string "-hStartQuillon <pid>" split the way a Windows command line is split
    // into argv: the switch and the process id arrive as two separate arguments.
    std::vector<std::string> Parameters;
    std::filesystem::path WorkingFolder;
};

// The main application lies in the launcher's own folder and runs with that folder as its
// working folder; it learns the launcher's process id from its command line.
TLaunchCommand BuildLaunchCommand(const std::filesystem::path& launcherFolder, int launcherProcessId);

}  // namespace quillon::launcher
