/*
 * Builds the main application's start command from the launcher's folder, without checking that
 * the program exists there.
 */
#include "launcher/LaunchCommand.h"

namespace quillon::launcher {

TLaunchCommand BuildLaunchCommand(const std::filesystem::path& launcherFolder, int launcherProcessId) {
    return TLaunchCommand{
        launcherFolder / kMainApplicationName,
        {"-hStartQuillon", std::to_string(launcherProcessId)},
        launcherFolder,
    };
}

}  // namespace quillon::launcher
