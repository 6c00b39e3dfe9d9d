// The service program's command line: which action each set of arguments asks for, and which
// arguments are refused.

#include "appserver/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quillon::appserver {
namespace {

// Runs one table of argument lists through ParseCommandLine. The accepted rows also fix the
// precedence: --help wins over --version, an install switch wins over --check-config, and of two
// service switches the later one counts.
TEST(CommandLine, ArgumentsGiveTheirActionAndAnythingElseIsRefused) {
    // A relative --config path is expected to come back joined to the current folder, while an
    // absolute one stays as given.
    const auto cwd = std::filesystem::current_path();
    struct Case {
        std::vector<std::string> arguments;
        TProgramAction action;
        bool silent;
        std::filesystem::path configFile;
    };
    // Service switches take "/" or a single "-" and ignore case, and the silent switch alone still
    // means Run. The refused rows expect Silent false and an empty ConfigFile, so nothing already
    // read, such as the a.ini of a repeated --config, may remain in the result.
    const Case cases[] = {
        {{}, TProgramAction::Run, false, {}},
        {{"--help"}, TProgramAction::Help, false, {}},
        {{"--version"}, TProgramAction::Version, false, {}},
        {{"--version", "--help"}, TProgramAction::Help, false, {}},
        {{"--check-config"}, TProgramAction::CheckConfig, false, {}},
        {{"--config", "/etc/quillon/connect.ini"}, TProgramAction::Run, false, "/etc/quillon/connect.ini"},
        {{"--config=/etc/quillon/connect.ini", "--check-config"}, TProgramAction::CheckConfig, false,
         "/etc/quillon/connect.ini"},
        {{"--config", "conf/connect.ini"}, TProgramAction::Run, false, cwd / "conf/connect.ini"},
        {{"/INSTALL"}, TProgramAction::Install, false, {}},
        {{"-install", "/Silent"}, TProgramAction::Install, true, {}},
        {{"-UnInstall", "-SILENT"}, TProgramAction::Uninstall, true, {}},
        {{"/uninstall", "-install"}, TProgramAction::Install, false, {}},
        {{"/install", "--check-config"}, TProgramAction::Install, false, {}},
        {{"/silent"}, TProgramAction::Run, true, {}},
        // Refused: the service switches need their prefix, options their exact spelling.
        {{"INSTALL"}, TProgramAction::Refused, false, {}},
        {{"--install"}, TProgramAction::Refused, false, {}},
        {{"/INSTALLX"}, TProgramAction::Refused, false, {}},
        {{"-h"}, TProgramAction::Refused, false, {}},
        {{"--HELP"}, TProgramAction::Refused, false, {}},
        {{"--help", "extra"}, TProgramAction::Refused, false, {}},
        {{"--config"}, TProgramAction::Refused, false, {}},
        {{"--config="}, TProgramAction::Refused, false, {}},
        {{"--config", "a.ini", "--config", "b.ini"}, TProgramAction::Refused, false, {}},
        {{"/"}, TProgramAction::Refused, false, {}},
        {{""}, TProgramAction::Refused, false, {}},
    };
    for (const auto& c : cases) {
        // Names the arguments of the failing row; the EXPECT checks do not stop the loop, so the
        // remaining rows still run.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TCommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.Action, c.action);
        EXPECT_EQ(line.Silent, c.silent);
        EXPECT_EQ(line.ConfigFile, c.configFile);
        // Ties the error text to the action in both directions: a refused line must explain
        // itself, and an accepted one must leave Error empty.
        EXPECT_EQ(line.Error.empty(), c.action != TProgramAction::Refused) << line.Error;
    }
}

// Checks that --user is accepted together with an install switch, before or after it, and also
// beside --help, but is refused for a plain run, an uninstall or a configuration check.
TEST(CommandLine, UserNamesTheAccountOfAnInstallOnly) {
    struct Case {
        std::vector<std::string> arguments;
        TProgramAction action;
        std::string user;
    };
    // Both spellings, "--user svc" and "--user=svc", are covered. A missing or empty name and a
    // repeated option are refused, and the refused rows expect an empty User even where a name was
    // given.
    const Case cases[] = {
        {{"/INSTALL", "--user", "svc"}, TProgramAction::Install, "svc"},
        {{"--user=svc", "-install", "--config", "/etc/q.ini"}, TProgramAction::Install, "svc"},
        {{"--user", "svc", "--help"}, TProgramAction::Help, "svc"},
        {{"/INSTALL"}, TProgramAction::Install, ""},
        {{"--user", "svc"}, TProgramAction::Refused, ""},
        {{"/UNINSTALL", "--user", "svc"}, TProgramAction::Refused, ""},
        {{"--check-config", "--user=svc"}, TProgramAction::Refused, ""},
        {{"/INSTALL", "--user"}, TProgramAction::Refused, ""},
        {{"/INSTALL", "--user="}, TProgramAction::Refused, ""},
        {{"/INSTALL", "--user", "a", "--user", "b"}, TProgramAction::Refused, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TCommandLine line = ParseCommandLine(c.arguments);
        // The parser's own error text is printed on a mismatch, which shows why a row was refused
        // unexpectedly.
        EXPECT_EQ(line.Action, c.action) << line.Error;
        EXPECT_EQ(line.User, c.user);
    }
}

// Keeps the help text in step with the parser: an option added there belongs in this list too. The
// search is case-sensitive, so the switches must appear in capitals and the options with their
// placeholder, as in "--config PATH".
TEST(CommandLine, UsageNamesEveryOptionAndSwitch) {
    const std::string usage = UsageText();
    for (const char* word :
         {"--help", "--version", "--config PATH", "--check-config", "--user NAME", "INSTALL", "UNINSTALL", "SILENT"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    // The text has to end its own last line.
    EXPECT_TRUE(usage.ends_with("\n"));
}

}  // namespace
}  // namespace quillon::appserver
