// QuillonAppserver: with INSTALL or UNINSTALL it (un)registers its systemd unit and ends; with
// --help, --version or --check-config it answers and ends; otherwise it runs the service in the
// foreground until SIGTERM or SIGINT. Arguments it does not know are refused (exit status 2).

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "appserver/CommandLine.h"
#include "appserver/ConfigCheck.h"
#include "appserver/ServiceInstall.h"
#include "appserver/ServiceQuillon.h"
#include "firebird/ClientVersion.h"
#include "firebird/FirebirdApi.h"

namespace {

constexpr int kUsageError = 2;

int PrintVersion() {
    std::cout << "QuillonAppserver " << QUILLON_VERSION << "\n";
    try {
        std::cout << "Firebird client " << quillon::firebird::ClientVersion() << "\n";
    } catch (const std::exception& e) {
        std::cout << "Firebird client: " << e.what() << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillon::appserver;
    try {
        const TCommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        switch (line.Action) {
            case TProgramAction::Refused:
                std::cerr << "QuillonAppserver: " << line.Error << "\n\n" << UsageText();
                return kUsageError;
            case TProgramAction::Help:
                std::cout << UsageText();
                return 0;
            case TProgramAction::Version:
                return PrintVersion();
            case TProgramAction::CheckConfig:
                return RunConfigCheck(TServiceQuillon::GetAppName(), line.ConfigFile, std::cout, std::cerr);
            case TProgramAction::Install:
            case TProgramAction::Uninstall:
                return RunInstallCommand(
                    {line.Action == TProgramAction::Install ? TInstallAction::Install : TInstallAction::Uninstall,
                     line.Silent, line.User, line.ConfigFile},
                    TServiceQuillon::GetAppName(), std::cout, std::cerr);
            case TProgramAction::Run:
                break;
        }
        TServiceQuillon service;
        service.SetConfigFile(line.ConfigFile);
        const int status = quillon::platform::RunService(service);
        // Every attachment is closed by now.
        quillon::firebird::fb::ShutdownClient();
        return status;
    } catch (const std::exception& e) {
        std::cerr << "QuillonAppserver: " << e.what() << '\n';
        return 1;
    }
}
