#pragma once
// The text of the systemd unit ServiceQuillon.service: what systemd runs, as whom, how it is
// stopped and restarted, and the only places it may write. Linux only.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillon::appserver {

struct TUnitSettings {
    std::filesystem::path Executable;
    std::filesystem::path ConfigFile;  // given to --config; empty: connect.ini beside the executable
    std::string User;
    std::string Group;
    // Set for an embedded database (a local file): the folder of that file and the engine's lock
    // folder, both writable for the service, the lock folder also given as FIREBIRD_LOCK.
    std::filesystem::path DatabaseFolder;
    std::filesystem::path LockFolder;
};

// Throws quillon::Exception for a value that cannot stand in a unit file (one holding a control
// character).
std::string UnitFileText(const TUnitSettings& settings);

// The folder of the database file that connect.ini's [Parameter] Database names when the service
// opens it embedded (an absolute path); nullopt when it names a database on a server
// ("host:path", "host/port:path", "inet://...") or nothing. Throws quillon::Exception for a
// relative path or an alias: the service runs from "/" and may write only where the unit allows.
std::optional<std::filesystem::path> EmbeddedDatabaseFolder(const std::string& database);

// The folders the unit hides from the service: PrivateTmp's /tmp and /var/tmp, ProtectHome's
// /home, /root and /run/user.
std::vector<std::filesystem::path> ServiceHiddenFolders();

// Throws quillon::Exception, naming `what` and why, when `path` lies below one of `hidden`: the
// service would fail at its first start.
void RequireVisibleToService(const std::filesystem::path& path, const std::string& what,
                             const std::vector<std::filesystem::path>& hidden);

}  // namespace quillon::appserver
