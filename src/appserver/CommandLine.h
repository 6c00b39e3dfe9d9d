#pragma once
// The command line of the service program: the service switches INSTALL, UNINSTALL and SILENT
// (with "/" or "-", any case; see ServiceInstall.h) and the options --help, --version,
// --config PATH (or --config=PATH), --check-config and, with INSTALL, --user NAME (or
// --user=NAME). Anything else is refused.

#include <filesystem>
#include <string>
#include <vector>

#include "appserver/ServiceInstall.h"

namespace quillon::appserver {

enum class TProgramAction { Run, Help, Version, CheckConfig, Install, Uninstall, Refused };

struct TCommandLine {
    TProgramAction Action = TProgramAction::Run;
    bool Silent = false;
    // The configuration file named by --config, made absolute against the working folder; empty:
    // connect.ini beside the executable.
    std::filesystem::path ConfigFile;
    std::string User;   // --user: the account INSTALL makes the service run as
    std::string Error;  // why the arguments were refused (Refused only)
};

// `arguments` without the program name. --help and --version win over everything else but a
// refusal; INSTALL wins over UNINSTALL, and either over --check-config.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The usage text, ending with a line feed.
std::string UsageText();

}  // namespace quillon::appserver
