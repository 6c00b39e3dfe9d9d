/*
 * Turns the argument list into one TCommandLine in two stages. The loop gathers flags, option
 * values and service switches and stops at the first argument it must refuse; afterwards the
 * action is chosen by a fixed precedence, so the order of the arguments does not decide it.
 * Spelling of the service switches is left to ParseInstallSwitches, asked once per argument to
 * recognise it and once more for all of them together.
 */
#include "appserver/CommandLine.h"

#include <system_error>

namespace quillon::appserver {

namespace {

constexpr std::string_view kConfigOption = "--config";
constexpr std::string_view kUserOption = "--user";

bool IsOption(const std::string& argument, std::string_view option) {
    // The "=" belongs to the prefix compared, so "--configs" is not taken for --config and ends as
    // an unknown argument.
    return argument == option || argument.starts_with(std::string(option) + "=");
}

// The value of `--option VALUE` or `--option=VALUE` at arguments[i], stepping over a separate value.
std::string OptionValue(const std::vector<std::string>& arguments, std::size_t& i, std::string_view option) {
    // The argument must have passed IsOption for the same option. For "--config=a.ini" the option
    // has 8 characters, so the value starts at index 9; "--config=" gives an empty value.
    const std::string& argument = arguments[i];
    if (argument != option) return argument.substr(option.size() + 1);
    // Advancing the caller's index keeps the value from being read as an argument of its own. The
    // next argument is taken whatever it looks like: "--user --help" names the account "--help".
    // With nothing left the result is empty, which the caller refuses.
    return i + 1 < arguments.size() ? arguments[++i] : std::string();
}

// Parses the argument alone and counts it as a switch when that yields an action or the silent
// flag.
bool IsServiceSwitch(const std::string& argument) {
    const TInstallCommand command = ParseInstallSwitches({argument});
    return command.Action != TInstallAction::None || command.Silent;
}

// Starts from a fresh TCommandLine, so options read before the refusal do not reach the caller.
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
        } else if (IsOption(argument, kConfigOption)) {
            const std::string path = OptionValue(arguments, i, kConfigOption);
            if (path.empty()) return Refused("--config needs the path of a configuration file");
            // An empty ConfigFile doubles as the mark for "not given yet"; this works because an
            // empty path is refused just before. User is handled the same way.
            if (!line.ConfigFile.empty()) return Refused("--config is given more than once");
            std::error_code error;
            // With the error code, a failure becomes a refusal with its reason instead of an
            // exception.
            line.ConfigFile = std::filesystem::absolute(path, error);
            if (error) return Refused("--config " + path + ": " + error.message());
        } else if (IsOption(argument, kUserOption)) {
            const std::string user = OptionValue(arguments, i, kUserOption);
            if (user.empty()) return Refused("--user needs the name of an account");
            if (!line.User.empty()) return Refused("--user is given more than once");
            line.User = user;
        } else if (IsServiceSwitch(argument)) {
            switches.push_back(argument);
        } else {
            return Refused("unknown argument '" + argument + "'");
        }
    }

    const TInstallCommand install = ParseInstallSwitches(switches);
    line.Silent = install.Silent;
    // The order of these tests is the precedence. When none applies, Action keeps its default,
    // Run.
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
    // This check needs the final action, so it cannot move into the loop. "--user=web /UNINSTALL"
    // is refused, while "--user=web --help" still shows the help.
    if (!line.User.empty() && line.Action != TProgramAction::Install && line.Action != TProgramAction::Help &&
        line.Action != TProgramAction::Version)
        return Refused("--user is only for INSTALL");
    return line;
}

// This text is kept by hand apart from the parser, so a change of options in ParseCommandLine has
// to be repeated here.
std::string UsageText() {
    return "Usage: QuillonAppserver [--config PATH] [--check-config]\n"
           "       QuillonAppserver /INSTALL [--user NAME] [--config PATH] [/SILENT] | /UNINSTALL [/SILENT]\n"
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
           "  INSTALL          register the systemd unit ServiceQuillon.service and enable it; the\n"
           "                   service reads the file of --config when one is given\n"
           "  --user NAME      with INSTALL: run the service as this existing account instead of\n"
           "                   its own account 'quillon' (created when missing)\n"
           "  UNINSTALL        disable and remove it\n"
           "  SILENT           no success message for INSTALL and UNINSTALL\n"
           "The service switches begin with '/' or '-' and ignore case.\n";
}

}  // namespace quillon::appserver
