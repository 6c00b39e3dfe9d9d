#include "appserver/CommandLine.h"

#include <system_error>

namespace quillon::appserver {

namespace {

constexpr std::string_view kConfigOption = "--config";

bool IsServiceSwitch(const std::string& argument) {
    const TInstallCommand command = ParseInstallSwitches({argument});
    return command.Action != TInstallAction::None || command.Silent;
}

TCommandLine Refused(std::string error) {
    TCommandLine line;
    line.Action = TProgramAction::Refused;
    line.Error = std::move(error);
    return line;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    TCommandLine line;
    bool help = false;
    bool version = false;
    bool checkConfig = false;
    std::vector<std::string> switches;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--check-config") {
            checkConfig = true;
        } else if (argument == kConfigOption || argument.starts_with(std::string(kConfigOption) + "=")) {
            std::string path;
            if (argument != kConfigOption)
                path = argument.substr(kConfigOption.size() + 1);
            else if (i + 1 < arguments.size())
                path = arguments[++i];
            if (path.empty()) return Refused("--config needs the path of a configuration file");
            if (!line.ConfigFile.empty()) return Refused("--config is given more than once");
            std::error_code error;
            line.ConfigFile = std::filesystem::absolute(path, error);
            if (error) return Refused("--config " + path + ": " + error.message());
        } else if (IsServiceSwitch(argument)) {
            switches.push_back(argument);
        } else {
            return Refused("unknown argument '" + argument + "'");
        }
    }

    const TInstallCommand install = ParseInstallSwitches(switches);
    line.Silent = install.Silent;
    if (help)
        line.Action = TProgramAction::Help;
    else if (version)
        line.Action = TProgramAction::Version;
    else if (install.Action == TInstallAction::Install)
        line.Action = TProgramAction::Install;
    else if (install.Action == TInstallAction::Uninstall)
        line.Action = TProgramAction::Uninstall;
    else if (checkConfig)
        line.Action = TProgramAction::CheckConfig;
    return line;
}

std::string UsageText() {
    return "Usage: QuillonAppserver [--config PATH] [--check-config]\n"
           "       QuillonAppserver /INSTALL [/SILENT] | /UNINSTALL [/SILENT]\n"
           "       QuillonAppserver --help | --version\n"
           "\n"
           "Without arguments the server runs in the foreground with connect.ini from the folder of\n"
           "its executable, until SIGTERM or SIGINT.\n"
           "\n"
           "  --config PATH    read PATH instead of connect.ini beside the executable (relative paths\n"
           "                   inside it still start at the executable's folder)\n"
           "  --check-config   read and check the configuration, print the effective settings with\n"
           "                   every secret masked, try one database attachment; exit 0 or 1\n"
           "  --version        print the server's version and the Firebird client's\n"
           "  --help           print this text\n"
           "  INSTALL          register the systemd unit ServiceQuillon.service and enable it\n"
           "  UNINSTALL        disable and remove it\n"
           "  SILENT           no success message for INSTALL and UNINSTALL\n"
           "The service switches begin with '/' or '-' and ignore case.\n";
}

}  // namespace quillon::appserver
