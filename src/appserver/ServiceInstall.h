#pragma once
// Registration of the service with systemd by command-line switch: INSTALL writes the unit file
// ServiceQuillon.service and enables it, UNINSTALL disables and removes it, SILENT suppresses
// the success message (failures are always reported).
//
// The unit folder is /etc/systemd/system, or the folder named by the environment variable
// QUILLON_UNIT_DIR (used by tests and by packaging into a staging tree). systemctl is asked to
// enable or disable the unit only for the real folder and only when systemd is running.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quillon::appserver {

enum class TInstallAction { None, Install, Uninstall };

struct TInstallCommand {
    TInstallAction Action = TInstallAction::None;
    bool Silent = false;
};

// Reads the switches from the program's arguments (without the program name). A switch starts
// with "/" or "-" and is compared without regard to case; INSTALL wins over UNINSTALL.
TInstallCommand ParseInstallSwitches(const std::vector<std::string>& arguments);

std::filesystem::path UnitFolder();
std::filesystem::path UnitFilePath();

// The unit file for the executable. Throws quillon::Exception for a path that cannot be
// written into a unit file (one holding control characters).
std::string UnitFileText(const std::filesystem::path& executable);

// Carries out an INSTALL or UNINSTALL for `executable` and returns the process exit status.
// The success message goes to `out` unless silent; a failure goes to `err` and gives 1.
int RunInstallCommand(const TInstallCommand& command, const std::filesystem::path& executable,
                      std::ostream& out, std::ostream& err);

}  // namespace quillon::appserver
