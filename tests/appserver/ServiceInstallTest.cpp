#include "appserver/ServiceInstall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillon::appserver {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ServiceInstallSwitches, PrefixAndCaseRules) {
    struct Case {
        std::vector<std::string> arguments;
        TInstallAction action;
        bool silent;
    };
    const Case cases[] = {
        {{}, TInstallAction::None, false},
        {{"/INSTALL"}, TInstallAction::Install, false},
        {{"-install", "/Silent"}, TInstallAction::Install, true},
        {{"-UnInstall"}, TInstallAction::Uninstall, false},
        {{"/uninstall", "-install"}, TInstallAction::Install, false},
        {{"INSTALL", "silent"}, TInstallAction::None, false},
        {{"/INSTALLX", "--install", "/"}, TInstallAction::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TInstallCommand command = ParseInstallSwitches(c.arguments);
        EXPECT_EQ(command.Action, c.action);
        EXPECT_EQ(command.Silent, c.silent);
    }
}

TEST(ServiceUnitFile, ExecStartIsQuotedAndEscapedWhereSystemdNeedsIt) {
    struct Case {
        const char* executable;
        const char* execStart;
    };
    const Case cases[] = {
        {"/opt/quillon/QuillonAppserver", "ExecStart=/opt/quillon/QuillonAppserver\n"},
        {"/opt/my apps/QuillonAppserver", "ExecStart=\"/opt/my apps/QuillonAppserver\"\n"},
        {"/opt/100%/$HOME/x", "ExecStart=/opt/100%%/$$HOME/x\n"},
        {"/opt/a\"b/x", "ExecStart=\"/opt/a\\\"b/x\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_NE(UnitFileText(c.executable).find(c.execStart), std::string::npos)
            << UnitFileText(c.executable);
    }
    EXPECT_THROW(UnitFileText("/opt/x\nExecStartPre=/bin/evil"), std::exception);
}

class ServiceInstall : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("quillon-units-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        setenv("QUILLON_UNIT_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUILLON_UNIT_DIR");
        fs::remove_all(folder_);
    }

    int Run(TInstallAction action, bool silent, const fs::path& executable = kExecutable) {
        out_.str("");
        err_.str("");
        return RunInstallCommand({action, silent}, executable, out_, err_);
    }
    fs::path Unit() const { return folder_ / "ServiceQuillon.service"; }

    static inline const fs::path kExecutable = "/srv/quillon server/QuillonAppserver";
    fs::path folder_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(ServiceInstall, InstallWritesTheUnitAndASecondInstallFails) {
    ASSERT_EQ(Run(TInstallAction::Install, false), 0) << err_.str();
    EXPECT_EQ(UnitFilePath(), Unit());
    EXPECT_EQ(ReadFile(Unit()),
              "[Unit]\n"
              "Description=Quillon App-Server - Database to http Mapper for Varnel Quillon\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=\"/srv/quillon server/QuillonAppserver\"\n"
              "SyslogIdentifier=ServiceQuillon\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
    EXPECT_NE(out_.str().find("installed"), std::string::npos);
    EXPECT_TRUE(err_.str().empty());

    EXPECT_EQ(Run(TInstallAction::Install, true, "/elsewhere/QuillonAppserver"), 1);
    EXPECT_NE(err_.str().find("Quillon App-Server"), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("exists"), std::string::npos) << err_.str();
    EXPECT_TRUE(out_.str().empty());
    EXPECT_NE(ReadFile(Unit()).find("/srv/quillon server/"), std::string::npos);
}

TEST_F(ServiceInstall, SilentSuppressesOnlyTheSuccessMessage) {
    EXPECT_EQ(Run(TInstallAction::Install, true), 0);
    EXPECT_TRUE(out_.str().empty());
    EXPECT_EQ(Run(TInstallAction::Uninstall, true), 0);
    EXPECT_TRUE(out_.str().empty());
    EXPECT_FALSE(fs::exists(Unit()));

    EXPECT_EQ(Run(TInstallAction::Uninstall, true), 1);
    EXPECT_FALSE(err_.str().empty());
}

TEST_F(ServiceInstall, UninstallRemovesTheUnitAndAMissingOneLeavesEverythingAlone) {
    ASSERT_EQ(Run(TInstallAction::Install, true), 0);
    EXPECT_EQ(Run(TInstallAction::Uninstall, false), 0) << err_.str();
    EXPECT_FALSE(fs::exists(Unit()));
    EXPECT_NE(out_.str().find("removed"), std::string::npos);

    std::ofstream(folder_ / "other.service") << "[Unit]\n";
    EXPECT_EQ(Run(TInstallAction::Uninstall, false), 1);
    EXPECT_NE(err_.str().find("could not be removed"), std::string::npos) << err_.str();
    EXPECT_TRUE(out_.str().empty());
    EXPECT_EQ(ReadFile(folder_ / "other.service"), "[Unit]\n");
}

TEST_F(ServiceInstall, FailuresLeaveNoUnitBehind) {
    EXPECT_EQ(Run(TInstallAction::Install, false, "/opt/x\n[Service]"), 1);
    EXPECT_FALSE(fs::exists(Unit()));

    fs::remove_all(folder_);
    EXPECT_EQ(Run(TInstallAction::Install, false), 1);
    EXPECT_NE(err_.str().find("No such file"), std::string::npos) << err_.str();
}

}  // namespace
}  // namespace quillon::appserver
