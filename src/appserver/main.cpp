// QuillonAppserver: with INSTALL or UNINSTALL it (un)registers its systemd unit and ends;
// otherwise it runs the service in the foreground until SIGTERM or SIGINT.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "appserver/ServiceInstall.h"
#include "appserver/ServiceQuillon.h"

int main(int argc, char** argv) {
    using namespace quillon::appserver;
    try {
        const TInstallCommand command =
            ParseInstallSwitches(std::vector<std::string>(argv + 1, argv + argc));
        if (command.Action != TInstallAction::None)
            return RunInstallCommand(command, TServiceQuillon::GetAppName(), std::cout, std::cerr);

        TServiceQuillon service;
        return quillon::platform::RunService(service);
    } catch (const std::exception& e) {
        std::cerr << "QuillonAppserver: " << e.what() << '\n';
        return 1;
    }
}
