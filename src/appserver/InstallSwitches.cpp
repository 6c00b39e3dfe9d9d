// The command-line switches of the service program, the same on every platform.

#include <string_view>

#include "appserver/ServiceInstall.h"
#include "common/Ascii.h"

namespace quillon::appserver {

namespace {

bool IsSwitch(std::string_view argument, std::string_view name) {
    // A lone "/" or "-" is no switch. Just one leading mark is removed, so "--install" is compared
    // as "-install" and does not match.
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return false;
    return ascii::EqualsIgnoreCase(argument.substr(1), name);
}

bool HasSwitch(const std::vector<std::string>& arguments, std::string_view name) {
    for (const auto& argument : arguments)
        if (IsSwitch(argument, name)) return true;
    return false;
}

}  // namespace

TInstallCommand ParseInstallSwitches(const std::vector<std::string>& arguments) {
    TInstallCommand command;
    // INSTALL wins when both switches are given, whatever their order. With neither, Action keeps
    // its default. Arguments that match no switch are ignored.
    if (HasSwitch(arguments, "INSTALL"))
        command.Action = TInstallAction::Install;
    else if (HasSwitch(arguments, "UNINSTALL"))
        command.Action = TInstallAction::Uninstall;
    command.Silent = HasSwitch(arguments, "SILENT");
    return command;
}

}  // namespace quillon::appserver
