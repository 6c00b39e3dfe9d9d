#pragma once
// Registration of the service with systemd by command-line switch: INSTALL writes the unit file
// ServiceQuillon.service and enables it, UNINSTALL disables and removes it, SILENT suppresses
// the success message (failures are always reported).
//
// The unit runs the service as a system account of its own ("quillon", created with the system's
// useradd when missing) or as the existing account that --user names, never as root, with the
// file system read-only but for what it needs: for an embedded database the folder of the
// database file and the engine's lock folder /var/lib/quillon/firebird-lock (created and handed
// to the account at install, and given to the service as FIREBIRD_LOCK). UNINSTALL leaves the
// account and its folder in place, as removing a system account may orphan files it owns.
//
// The unit folder is /etc/systemd/system, or the folder named by the environment variable
// QUILLON_UNIT_DIR (used by tests and by packaging into a staging tree). systemctl is asked to
// enable or disable the unit only for the real folder and only when systemd is running.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Accounts.h"

namespace quillon::appserver {

enum class TInstallAction { None, Install, Uninstall };

struct TInstallCommand {
    TInstallAction Action = TInstallAction::None;
    bool Silent = false;
    // INSTALL: the existing account to run the service as (--user NAME); empty: the service's own.
    std::string User;
    // INSTALL: the configuration file the service is to read (--config PATH); empty: connect.ini
    // beside the executable.
    std::filesystem::path ConfigFile;
};

// Reads the switches from the program's arguments (without the program name). A switch starts
// with "/" or "-" and is compared without regard to case; INSTALL wins over UNINSTALL.
TInstallCommand ParseInstallSwitches(const std::vector<std::string>& arguments);

std::filesystem::path UnitFolder();
std::filesystem::path UnitFilePath();

// The account the unit runs as when no --user is given.
inline constexpr const char* kServiceAccount = "quillon";

// What INSTALL asks of the system (Linux); tests replace it so that no real account is made.
struct TInstallSystem {
    std::function<std::optional<platform::TAccount>(const std::string& name)> FindAccount;
    // Runs a program (useradd) without a shell and returns its exit status.
    std::function<int(const std::vector<std::string>& words)> RunProgram;
    std::function<void(const std::filesystem::path&, const platform::TAccount&)> SetOwner;
    // Home of the service account, holding the engine's lock folder.
    std::filesystem::path StateFolder = "/var/lib/quillon";
    // Folders the unit hides from the service (the real ones: ServiceHiddenFolders()): nothing it
    // needs may lie below them.
    std::vector<std::filesystem::path> HiddenFolders;
};
// The real thing.
TInstallSystem SystemInstallSystem();

// Carries out an INSTALL or UNINSTALL for `executable` and returns the process exit status.
// The success message goes to `out` unless silent; a failure goes to `err` and gives 1.
int RunInstallCommand(const TInstallCommand& command, const std::filesystem::path& executable,
                      std::ostream& out, std::ostream& err);
// The same with the system's part given (Linux).
int RunInstallCommand(const TInstallCommand& command, const std::filesystem::path& executable,
                      std::ostream& out, std::ostream& err, const TInstallSystem& system);

}  // namespace quillon::appserver
