/*
 * Installs or removes the service as a systemd unit and reports the outcome as text and an exit
 * code. RunInstallCommand chooses Install or Uninstall; their failures arrive as exceptions, which
 * it turns into a message on err and the code 1. Install runs its checks first, then obtains the
 * account, prepares the lock folder if the database is embedded, writes the unit and finally
 * registers it. Accounts, ownership and useradd go through the functions in TInstallSystem, while
 * systemctl is called directly and only when ManagesRealUnits allows it.
 */
#include "appserver/ServiceInstall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

#include "appserver/ServiceIdentity.h"
#include "appserver/ServiceSettings.h"
#include "appserver/ServiceUnit.h"
#include "common/Ascii.h"
#include "common/Exception.h"
#include "common/ScopeGuard.h"
#include "dbaccess/ParamLines.h"
#include "platform/Systemd.h"

namespace quillon::appserver {

namespace {

constexpr const char* kSystemUnitFolder = "/etc/systemd/system";

std::string SystemError(int error) { return std::system_category().message(error); }

// With QUILLON_UNIT_DIR set, or where systemd is not running, units are handled as plain files and
// systemctl is not called.
bool ManagesRealUnits() {
    return std::getenv("QUILLON_UNIT_DIR") == nullptr && platform::SystemdIsRunning();
}

// The list must not be empty, as its first element names the command in the error message.
void Systemctl(const std::vector<std::string>& arguments) {
    const int status = platform::RunSystemctl(arguments);
    if (status != 0)
        throw Exception("systemctl " + arguments.front() + " ended with status " +
                        std::to_string(status));
}

struct TFileClose {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Creates the unit file; an existing one is a failure, so installing twice is reported.
void WriteNewUnitFile(const std::filesystem::path& unit, const std::string& text) {
    // Mode "wx" creates the file or fails if it exists, so a unit that appeared after Install's
    // own check is not overwritten either.
    std::unique_ptr<std::FILE, TFileClose> file(std::fopen(unit.c_str(), "wx"));
    if (!file) throw Exception(unit.string() + ": " + SystemError(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Buffered text may be written only at the close, so a full disk can show up here. release()
    // takes the file from the pointer, which would otherwise close it a second time and hide the
    // result.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        // Saved first, because removing the partial file may change errno.
        const int error = errno;
        std::filesystem::remove(unit);
        throw Exception(unit.string() + ": " + SystemError(error));
    }
}

// Names that useradd, systemd's User= and every tool take without quoting.
bool IsAccountName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    // Refusing a leading "-" also keeps useradd from taking the name for an option.
    if (!ascii::IsAlpha(name.front()) && name.front() != '_') return false;
    for (const char c : name.substr(1))
        if (!ascii::IsAlnum(c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

void CreateSystemAccount(const std::string& name, const TInstallSystem& system) {
    const int status = system.RunProgram({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                                          system.StateFolder.string(), "--shell", "/usr/sbin/nologin", "--comment",
                                          kServiceDisplayName, name});
    if (status != 0)
        throw Exception("useradd could not create the account \"" + name + "\" (exit status " +
                        std::to_string(status) + ")");
}

// The account named by --user, which must exist, or the service's own, created when missing.
platform::TAccount ServiceAccount(const std::string& requested, const TInstallSystem& system) {
    const std::string name = requested.empty() ? std::string(kServiceAccount) : requested;
    if (!IsAccountName(name)) throw Exception("\"" + name + "\" is no usable account name");
    std::optional<platform::TAccount> account = system.FindAccount(name);
    // Only the default account is created. A name given by the caller that is not found is an
    // error, so a typing mistake does not create an account.
    if (!account && requested.empty()) {
        CreateSystemAccount(name, system);
        // useradd reports no more than an exit status, so the uid and group come from a second
        // lookup.
        account = system.FindAccount(name);
    }
    if (!account) throw Exception("The account \"" + name + "\" does not exist");
    // Tests the uid and not the name, so another account that shares uid 0 is refused too.
    if (account->Uid == 0)
        throw Exception("The account \"" + name + "\" has root's rights, which the service does not run with");
    return *account;
}

// The embedded engine's lock folder: every program that opens the database file embedded must
// share it, so it has a fixed place that outlives the service's runs. The group may write it too,
// for an operator's tools run in the account's group.
std::filesystem::path PrepareLockFolder(const platform::TAccount& account, const TInstallSystem& system) {
    namespace fs = std::filesystem;
    const fs::path lock = system.StateFolder / "firebird-lock";
    fs::create_directories(lock);
    system.SetOwner(system.StateFolder, account);
    system.SetOwner(lock, account);
    // Set explicitly because the modes of newly created folders depend on the umask. The state
    // folder gets 0750, which lets the group pass through to the lock folder with 0770.
    fs::permissions(system.StateFolder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(lock, fs::perms::owner_all | fs::perms::group_all);
    return lock;
}

// Returns the name of the account the service runs as.
std::string Install(const TInstallCommand& command, const std::filesystem::path& executable,
                    const TInstallSystem& system) {
    const std::filesystem::path unit = UnitFilePath();
    // Before anything is made for it: installing twice is reported.
    if (std::filesystem::exists(unit)) throw Exception(unit.string() + ": " + SystemError(EEXIST));
    TServiceSettings settings;
    ReadConfig(executable, settings, command.ConfigFile);
    // Without a value here, both the database folder check and the lock folder are skipped.
    const std::optional<std::filesystem::path> databaseFolder =
        EmbeddedDatabaseFolder(dbaccess::ParamLineValue(settings.dbConfig_->DBParams, "Database"));
    const auto& hidden = system.HiddenFolders;
    // These checks come before ServiceAccount, so a path refused here leaves no new account or
    // folder behind.
    RequireVisibleToService(executable, "executable", hidden);
    RequireVisibleToService(ConfigFilePath(executable, command.ConfigFile), "configuration file", hidden);
    // Port 0 means HTTPS is off, and the certificate and key paths are then not looked at.
    if (settings.httpsPort_ != 0) {
        RequireVisibleToService(settings.certFile_, "certificate file (CertFile)", hidden);
        RequireVisibleToService(settings.keyFile_, "key file (KeyFile)", hidden);
    }
    if (databaseFolder) RequireVisibleToService(*databaseFolder, "database folder", hidden);

    const platform::TAccount account = ServiceAccount(command.User, system);
    TUnitSettings unitSettings{executable, command.ConfigFile, account.Name, account.Group, {}, {}};
    if (databaseFolder) {
        unitSettings.DatabaseFolder = *databaseFolder;
        unitSettings.LockFolder = PrepareLockFolder(account, system);
    }
    WriteNewUnitFile(unit, UnitFileText(unitSettings));
    if (!ManagesRealUnits()) return account.Name;
    // A unit that systemd did not take leaves nothing behind, so the install can be repeated.
    ScopeGuard removeUnit([&unit] {
        // The guard may run while an exception is unwinding, and a second one thrown from here
        // would end the program; hence the overload that reports through an error code.
        std::error_code ignored;
        std::filesystem::remove(unit, ignored);
    });
    // Lets systemd read the new file. If this or the next step fails, the guard removes the unit,
    // but the account and lock folder stay; a repeated install finds and reuses them.
    Systemctl({"daemon-reload"});
    // Without "--now" the service is set to start with the system but is not started by the
    // install.
    Systemctl({"enable", unit.filename().string()});
    removeUnit.Dismiss();
    return account.Name;
}

void Uninstall() {
    const std::filesystem::path unit = UnitFilePath();
    if (!std::filesystem::exists(unit))
        throw Exception(unit.string() + ": " + SystemError(ENOENT));
    const bool real = ManagesRealUnits();
    // Stopped before the unit goes: a disabled unit alone would leave the service running.
    if (real) Systemctl({"disable", "--now", unit.filename().string()});
    // Reached only when disabling succeeded, so after a failure there the unit is still present
    // and the removal can be repeated.
    std::filesystem::remove(unit);
    if (real) Systemctl({"daemon-reload"});
}

}  // namespace

std::filesystem::path UnitFolder() {
    const char* folder = std::getenv("QUILLON_UNIT_DIR");
    // An empty variable counts as unset; an empty folder would make the unit's path relative to
    // the current directory.
    return folder != nullptr && *folder != '\0' ? std::filesystem::path(folder)
                                                : std::filesystem::path(kSystemUnitFolder);
}

std::filesystem::path UnitFilePath() {
    return UnitFolder() / (std::string(kServiceName) + ".service");
}

TInstallSystem SystemInstallSystem() {
    TInstallSystem system;
    system.FindAccount = platform::FindAccount;
    system.RunProgram = platform::RunProgram;
    system.SetOwner = platform::SetOwner;
    system.HiddenFolders = ServiceHiddenFolders();
    return system;
}

int RunInstallCommand(const TInstallCommand& command, const std::filesystem::path& executable,
                      std::ostream& out, std::ostream& err) {
    return RunInstallCommand(command, executable, out, err, SystemInstallSystem());
}

int RunInstallCommand(const TInstallCommand& command, const std::filesystem::path& executable,
                      std::ostream& out, std::ostream& err, const TInstallSystem& system) {
    // Every action other than Install leads to Uninstall, so callers must sort out a command line
    // without either switch beforehand.
    const bool install = command.Action == TInstallAction::Install;
    std::string account;
    try {
        if (install)
            account = Install(command, executable, system);
        else
            Uninstall();
    } catch (const std::exception& e) {
        err << "Service \"" << kServiceDisplayName << "\" could not be "
            << (install ? "installed" : "removed") << ": " << e.what() << '\n';
        return 1;
    }
    // Silent suppresses only the success message; failures are written to err regardless.
    if (!command.Silent) {
        out << "Service \"" << kServiceDisplayName << "\" " << (install ? "installed" : "removed") << " ("
            << UnitFilePath().string() << ")";
        if (install) out << ", running as the account " << account;
        out << ".\n";
    }
    return 0;
}

}  // namespace quillon::appserver
