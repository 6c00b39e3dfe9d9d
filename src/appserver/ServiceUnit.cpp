#include "appserver/ServiceUnit.h"

#include <algorithm>

#include <string_view>

#include "appserver/ServiceIdentity.h"
#include "common/Ascii.h"
#include "common/Exception.h"

namespace quillon::appserver {

namespace {

// Running requests get 10 s to finish and their cancelled answers 4 s more (the HTTP server's
// stop), then every remote database closes its attachment, rolling back an open transaction: on
// a busy or distant database server that can take several seconds for a full registry. 30 s
// covers the 14 s of the HTTP stop with room for the closing; a stop that still hangs is killed,
// and Firebird rolls back whatever the killed attachments left open.
constexpr const char* kStopTimeout = "30s";
// Long enough that a database server that is still starting gets its time, short enough that
// the service is back soon after a crash.
constexpr const char* kRestartDelay = "5s";

enum class TUnitValue { Word, CommandWord };

// One word of a unit-file setting. systemd expands "%" specifiers in every value, so "%" is
// doubled; in a command line it also expands "$" variables, so "$" is doubled there. A word with
// blanks, quotes or backslashes is quoted and escaped.
std::string UnitWord(const std::string& value, TUnitValue kind) {
    bool needsQuotes = false;
    std::string escaped;
    for (const char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw Exception("\"" + value + "\" holds a control character and cannot be written into the unit");
        switch (c) {
            case '%': escaped += "%%"; break;
            case '$':
                escaped += kind == TUnitValue::CommandWord ? "$$" : "$";
                break;
            case '"': case '\\': case '\'':
                needsQuotes = true;
                escaped += '\\';
                escaped += c;
                break;
            case ' ':
                needsQuotes = true;
                escaped += c;
                break;
            default: escaped += c;
        }
    }
    return needsQuotes ? '"' + escaped + '"' : escaped;
}

std::string PathWord(const std::filesystem::path& path, TUnitValue kind = TUnitValue::Word) {
    return UnitWord(path.string(), kind);
}

std::string ExecStart(const TUnitSettings& settings) {
    std::string line = PathWord(settings.Executable, TUnitValue::CommandWord);
    if (!settings.ConfigFile.empty()) line += " --config " + PathWord(settings.ConfigFile, TUnitValue::CommandWord);
    return line;
}

std::string EmbeddedDatabaseLines(const TUnitSettings& settings) {
    if (settings.LockFolder.empty()) return {};
    std::string paths = PathWord(settings.LockFolder);
    if (!settings.DatabaseFolder.empty() && settings.DatabaseFolder != settings.LockFolder)
        paths += " " + PathWord(settings.DatabaseFolder);
    return "ReadWritePaths=" + paths + "\n" +
           "Environment=" + UnitWord("FIREBIRD_LOCK=" + settings.LockFolder.string(), TUnitValue::Word) + "\n";
}

bool HasServerPrefix(std::string_view database) {
    for (const std::string_view protocol : {"inet://", "inet4://", "inet6://", "wnet://", "xnet://"})
        if (database.size() >= protocol.size() && ascii::EqualsIgnoreCase(database.substr(0, protocol.size()), protocol))
            return true;
    return false;
}

}  // namespace

std::string UnitFileText(const TUnitSettings& settings) {
    return std::string("[Unit]\n") +
           "Description=" + kServiceDisplayName + " - " + kServiceDescription + "\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + ExecStart(settings) + "\n"
           "ExecReload=/bin/kill -HUP $MAINPID\n"
           "User=" + UnitWord(settings.User, TUnitValue::Word) + "\n"
           "Group=" + UnitWord(settings.Group, TUnitValue::Word) + "\n"
           "Restart=on-failure\n"
           "RestartSec=" + kRestartDelay + "\n"
           "TimeoutStopSec=" + kStopTimeout + "\n"
           "NoNewPrivileges=yes\n"
           "ProtectSystem=strict\n"
           "ProtectHome=yes\n"
           "PrivateTmp=yes\n" +
           EmbeddedDatabaseLines(settings) +
           "SyslogIdentifier=" + kServiceName + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::optional<std::filesystem::path> EmbeddedDatabaseFolder(const std::string& database) {
    if (database.empty() || HasServerPrefix(database)) return std::nullopt;
    const std::filesystem::path path(database);
    if (path.is_absolute()) return path.lexically_normal().parent_path();
    // A name that is no absolute path but holds a colon names a server: "host:path", "host/port:path".
    if (database.find(':') != std::string::npos) return std::nullopt;
    throw Exception("The database \"" + database +
                    "\" is no absolute path: the service runs from \"/\" and may write only to the folders its"
                    " unit names, so give [Parameter] Database as the absolute path of the database file");
}

std::vector<std::filesystem::path> ServiceHiddenFolders() { return {"/tmp", "/var/tmp", "/home", "/root", "/run/user"}; }

void RequireVisibleToService(const std::filesystem::path& path, const std::string& what,
                             const std::vector<std::filesystem::path>& hidden) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ignored), ignored);
    for (const fs::path& folder : hidden) {
        const fs::path resolvedFolder = fs::weakly_canonical(folder, ignored);
        if (std::mismatch(resolvedFolder.begin(), resolvedFolder.end(), resolved.begin(), resolved.end()).first !=
            resolvedFolder.end())
            continue;
        throw Exception("The " + what + " " + resolved.string() + " lies below " + folder.string() +
                        ", which the service's unit hides from it (PrivateTmp hides /tmp and /var/tmp, ProtectHome "
                        "hides /home, /root and /run/user): the service would not start. Move it elsewhere, for "
                        "example to /etc/quillon or /var/lib/quillon, and install again.");
    }
}

}  // namespace quillon::appserver
