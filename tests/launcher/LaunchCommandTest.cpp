/*
 * Checks the program path, parameters and working folder built from a launcher folder and a
 * process id; nothing is started, so neither has to exist.
 */
#include "launcher/LaunchCommand.h"

#include <gtest/gtest.h>

namespace quillon::launcher::test {
namespace {

TEST(LaunchCommand, MainApplicationBesideTheLauncherWithItsProcessId) {
    const std::filesystem::path folder = "/opt/Varnel Quillon/bin";
    const TLaunchCommand command = BuildLaunchCommand(folder, 31337);
    EXPECT_EQ(command.Program, "/opt/Varnel Quillon/bin/Quillon.exe");
    EXPECT_EQ(command.Parameters, (std::vector<std::string>{"-hStartQuillon", "31337"}));
    EXPECT_EQ(command.WorkingFolder, folder);
}

}  // namespace
}  // namespace quillon::launcher::test
