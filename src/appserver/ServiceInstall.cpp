#include "appserver/ServiceInstall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

#include "appserver/ServiceIdentity.h"
#include "common/Ascii.h"
#include "common/Exception.h"
#include "common/ScopeGuard.h"
#include "platform/Systemd.h"

namespace quillon::appserver {

namespace {

constexpr const char* kSystemUnitFolder = "/etc/systemd/system";

// One word of an ExecStart line. systemd expands "%" specifiers and "$" variables even inside
// quotes, so both are doubled; a word with blanks, quotes or backslashes is quoted and escaped.
std::string ExecStartWord(const std::string& path) {
    bool needsQuotes = false;
    std::string escaped;
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw Exception("The executable path \"" + path +
                            "\" holds a control character and cannot be registered");
        switch (c) {
            case '%': escaped += "%%"; break;
            case '$': escaped += "$$"; break;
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

std::string SystemError(int error) { return std::system_category().message(error); }

bool ManagesRealUnits() {
    return std::getenv("QUILLON_UNIT_DIR") == nullptr && platform::SystemdIsRunning();
}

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
    std::unique_ptr<std::FILE, TFileClose> file(std::fopen(unit.c_str(), "wx"));
    if (!file) throw Exception(unit.string() + ": " + SystemError(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        const int error = errno;
        std::filesystem::remove(unit);
        throw Exception(unit.string() + ": " + SystemError(error));
    }
}

void Install(const std::filesystem::path& executable) {
    const std::filesystem::path unit = UnitFilePath();
    WriteNewUnitFile(unit, UnitFileText(executable));
    if (!ManagesRealUnits()) return;
    // A unit that systemd did not take leaves nothing behind, so the install can be repeated.
    ScopeGuard removeUnit([&unit] {
        std::error_code ignored;
        std::filesystem::remove(unit, ignored);
    });
    Systemctl({"daemon-reload"});
    Systemctl({"enable", unit.filename().string()});
    removeUnit.Dismiss();
}

void Uninstall() {
    const std::filesystem::path unit = UnitFilePath();
    if (!std::filesystem::exists(unit))
        throw Exception(unit.string() + ": " + SystemError(ENOENT));
    const bool real = ManagesRealUnits();
    if (real) Systemctl({"disable", unit.filename().string()});
    std::filesystem::remove(unit);
    if (real) Systemctl({"daemon-reload"});
}

}  // namespace

std::filesystem::path UnitFolder() {
    const char* folder = std::getenv("QUILLON_UNIT_DIR");
    return folder != nullptr && *folder != '\0' ? std::filesystem::path(folder)
                                                : std::filesystem::path(kSystemUnitFolder);
}

std::filesystem::path UnitFilePath() {
    return UnitFolder() / (std::string(kServiceName) + ".service");
}

std::string UnitFileText(const std::filesystem::path& executable) {
    return std::string("[Unit]\n") +
           "Description=" + kServiceDisplayName + " - " + kServiceDescription + "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + ExecStartWord(executable.string()) + "\n"
           "SyslogIdentifier=" + kServiceName + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

int RunInstallCommand(const TInstallCommand& command, const std::filesystem::path& executable,
                      std::ostream& out, std::ostream& err) {
    const bool install = command.Action == TInstallAction::Install;
    try {
        if (install)
            Install(executable);
        else
            Uninstall();
    } catch (const std::exception& e) {
        err << "Service \"" << kServiceDisplayName << "\" could not be "
            << (install ? "installed" : "removed") << ": " << e.what() << '\n';
        return 1;
    }
    if (!command.Silent)
        out << "Service \"" << kServiceDisplayName << "\" " << (install ? "installed" : "removed")
            << " (" << UnitFilePath().string() << ").\n";
    return 0;
}

}  // namespace quillon::appserver
