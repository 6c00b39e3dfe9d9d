// The command-line switches of the service program, the same on every platform.

#include <string_view>

#include "appserver/ServiceInstall.h"
#include "common/Ascii.h"

namespace quillon::appserver {

namespace {

bool IsSwitch(const std::string& argument, const char* name) {
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return false;
    return ascii::EqualsIgnoreCase(std::string_view(argument).substr(1), name);
}

bool HasSwitch(const std::vector<std::string>& arguments, const char* name) {
    for (const auto& argument : arguments)
        if (IsSwitch(argument, name)) return true;
    return false;
}

}  // namespace

TInstallCommand ParseInstallSwitches(const std::vector<std::string>& arguments) {
    TInstallCommand command;
    if (HasSwitch(arguments, "INSTALL"))
        command.action = TInstallAction::Install;
    else if (HasSwitch(arguments, "UNINSTALL"))
        command.action = TInstallAction::Uninstall;
    command.silent = HasSwitch(arguments, "SILENT");
    return command;
}

}  // namespace quillon::appserver
