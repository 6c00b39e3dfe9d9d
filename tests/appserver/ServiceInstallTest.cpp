/*
 * Checks service installation from the switches to the finished unit file: parsing, quoting of
 * values, the choice of the writable database folder, and the install and uninstall commands that
 * use them. The ServiceInstall fixture gives each of its tests a folder tree of its own, points
 * QUILLON_UNIT_DIR into it and passes a TFakeSystem in place of the host's accounts, programs and
 * file owners. Its Run clears both output streams first, so a message checked after a call belongs
 * to that call, while fake accounts and recorded program calls carry over from one Run to the
 * next.
 */
#include "appserver/ServiceInstall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "appserver/ServiceUnit.h"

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
    // A switch is one "/" or "-" followed by the exact word in any case, so "INSTALL", "/INSTALLX"
    // and "--install" are ignored without an error. When two actions are given the later one wins:
    // "/uninstall" then "-install" installs.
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

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ServiceUnitFile, ValuesAreQuotedAndEscapedWhereSystemdNeedsIt) {
    struct Case {
        TUnitSettings settings;
        std::vector<const char*> lines;   // each must appear as a whole line
        std::vector<const char*> absent;  // settings that must not appear
    };
    // systemd expands "%" as a specifier and, in command lines, "$" as a variable, so both are
    // doubled: "/opt/100%/$HOME/x" becomes "/opt/100%%/$$HOME/x". Quotes are added where a value
    // holds a blank or a quote. In Environment they enclose the whole assignment, name included.
    const Case cases[] = {
        {{"/opt/quillon/QuillonAppserver", {}, "quillon", "quillon", {}, {}},
         {"ExecStart=/opt/quillon/QuillonAppserver\n", "User=quillon\n", "Group=quillon\n"},
         {"ReadWritePaths=", "Environment="}},
        {{"/opt/my apps/QuillonAppserver", "/etc/my apps/connect.ini", "svc", "daemons", {}, {}},
         {"ExecStart=\"/opt/my apps/QuillonAppserver\" --config \"/etc/my apps/connect.ini\"\n", "User=svc\n",
          "Group=daemons\n"},
         {"ReadWritePaths="}},
        {{"/opt/100%/$HOME/x", {}, "quillon", "quillon", {}, {}}, {"ExecStart=/opt/100%%/$$HOME/x\n"}, {}},
        {{"/opt/a\"b/x", {}, "quillon", "quillon", {}, {}}, {"ExecStart=\"/opt/a\\\"b/x\"\n"}, {}},
        // Embedded: outside a command line "$" stays as it is, "%" is still a specifier.
        {{"/opt/q/QuillonAppserver", {}, "quillon", "quillon", "/srv/data $1/100%", "/var/lib/quillon/firebird-lock"},
         {"ReadWritePaths=/var/lib/quillon/firebird-lock \"/srv/data $1/100%%\"\n",
          "Environment=FIREBIRD_LOCK=/var/lib/quillon/firebird-lock\n"},
         {}},
        {{"/opt/q/QuillonAppserver", {}, "quillon", "quillon", "/srv/data", "/var/lib/my lock"},
         {"ReadWritePaths=\"/var/lib/my lock\" /srv/data\n", "Environment=\"FIREBIRD_LOCK=/var/lib/my lock\"\n"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.Executable.string());
        const std::string text = UnitFileText(c.settings);
        // The line break put in front ties the match to the start of a line; the expected text
        // brings the closing one itself.
        for (const char* line : c.lines) EXPECT_TRUE(Holds(text, std::string("\n") + line)) << line << "\n" << text;
        for (const char* setting : c.absent) EXPECT_FALSE(Holds(text, setting)) << setting << "\n" << text;
    }
    // A line break inside a value would begin a new setting in the unit, so such a path or folder
    // must throw and is not escaped.
    EXPECT_THROW(UnitFileText({"/opt/x\nExecStartPre=/bin/evil", {}, "quillon", "quillon", {}, {}}), std::exception);
    EXPECT_THROW(UnitFileText({"/opt/x", {}, "quillon", "quillon", "/srv/a\nb", "/var/lock"}), std::exception);
}

TEST(ServiceUnitFile, OnlyALocalDatabaseFileGetsAWritableFolder) {
    struct Case {
        const char* database;
        std::optional<std::filesystem::path> folder;
    };
    // A leading slash marks a local file, so the colon in "/srv/odd:name/x.fdb" separates no host.
    // The folder is normalised: "/srv/my data/../data/x.fdb" gives "/srv/data". A host prefix, a
    // URL or an empty name gives no folder, because the service then opens no local file by path.
    const Case cases[] = {
        {"/srv/quillon/data.fdb", "/srv/quillon"},
        {"/srv/my data/../data/x.fdb", "/srv/data"},
        {"/srv/odd:name/x.fdb", "/srv/odd:name"},
        {"dbhost:/srv/quillon/data.fdb", std::nullopt},
        {"dbhost/3051:/srv/quillon/data.fdb", std::nullopt},
        {"localhost:employee", std::nullopt},
        {"[::1]:/srv/x.fdb", std::nullopt},
        {"INET://dbhost:3051//srv/x.fdb", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database);
        EXPECT_EQ(EmbeddedDatabaseFolder(c.database), c.folder);
    }
    // Without a host and without a leading slash the text does not tell which folder is meant.
    // That is an error, not an empty result, so an install cannot go on without the folder.
    for (const char* unusable : {"data.fdb", "employee", "data/x.fdb"}) {
        SCOPED_TRACE(unusable);
        EXPECT_THROW(EmbeddedDatabaseFolder(unusable), std::exception);
    }
}

// A user database of its own: useradd adds to it, SetOwner notes what it was asked.
struct TFakeSystem {
    std::map<std::string, platform::TAccount> accounts;
    std::vector<std::vector<std::string>> programs;
    std::vector<std::pair<fs::path, std::string>> owners;
    std::vector<fs::path> hidden;  // folders the unit would hide
    // Exit status reported for each program call. Any value but 0 also keeps useradd from adding
    // the account.
    int useraddStatus = 0;

    // The callbacks capture this object, so it must outlive the returned system and stay in place.
    // Accounts and the useradd status are read when a callback runs, but the hidden folders are
    // copied here and must be set before.
    TInstallSystem Make(const fs::path& stateFolder) {
        TInstallSystem system;
        system.FindAccount = [this](const std::string& name) -> std::optional<platform::TAccount> {
            const auto it = accounts.find(name);
            if (it == accounts.end()) return std::nullopt;
            return it->second;
        };
        system.RunProgram = [this](const std::vector<std::string>& words) {
            programs.push_back(words);
            // The new account is named by the last word of the command, and its group has the same
            // name, as --user-group would make it.
            if (useraddStatus == 0 && words.front() == "useradd")
                accounts[words.back()] = {words.back(), words.back(), 990, 990};
            return useraddStatus;
        };
        // Ownership is noted and not changed, so a test can compare the requests without the
        // rights that a real change needs.
        system.SetOwner = [this](const fs::path& path, const platform::TAccount& account) {
            owners.emplace_back(path, account.Name);
        };
        system.StateFolder = stateFolder;
        system.HiddenFolders = hidden;
        return system;
    }
};

class ServiceInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs apart. Removing the folder first
        // clears what an aborted run with the same id may have left.
        root_ = fs::temp_directory_path() /
                ("quillon-install-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        folder_ = root_ / "units";
        fs::create_directories(folder_);
        setenv("QUILLON_UNIT_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        // The variable belongs to the whole process, so it must not stay set for tests that run
        // later.
        unsetenv("QUILLON_UNIT_DIR");
        fs::remove_all(root_);
    }

    int Run(TInstallCommand command, const fs::path& executable = kExecutable) {
        out_.str("");
        err_.str("");
        // The system is made anew for each call, so changes a test makes to fake_ between two runs
        // take effect.
        return RunInstallCommand(command, executable, out_, err_, fake_.Make(StateFolder()));
    }
    // Leaves user and configuration file empty, which selects the account "quillon" and the
    // connect.ini beside the executable.
    int Run(TInstallAction action, bool silent, const fs::path& executable = kExecutable) {
        return Run({action, silent, {}, {}}, executable);
    }
    fs::path Unit() const { return folder_ / "ServiceQuillon.service"; }
    // SetUp does not create this folder, so its presence after a run shows that the install made
    // it.
    fs::path StateFolder() const { return root_ / "state"; }
    // An executable folder with a connect.ini that names `database`.
    fs::path ExecutableFor(const std::string& database) const {
        const fs::path folder = root_ / "app folder";
        fs::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the install reads it. The server program itself is not created; the returned path just
        // names it.
        std::ofstream(folder / "connect.ini") << "[Parameter]\nUser_Name=SYSDBA\nDatabase=" << database << "\n";
        return folder / "QuillonAppserver";
    }

    // The blank in the folder name makes the expected ExecStart line a quoted one.
    static inline const fs::path kExecutable = "/srv/quillon server/QuillonAppserver";
    fs::path root_;
    fs::path folder_;
    TFakeSystem fake_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(ServiceInstall, InstallWritesTheUnitAndASecondInstallFails) {
    ASSERT_EQ(Run(TInstallAction::Install, false), 0) << err_.str();
    EXPECT_EQ(UnitFilePath(), Unit());
    // Compares the whole text, so order and blank lines count too, and a setting added to the unit
    // must be added here. ReadWritePaths and Environment are absent because no database is
    // configured for this executable.
    EXPECT_EQ(ReadFile(Unit()),
              "[Unit]\n"
              "Description=Quillon App-Server - Database to http Mapper for Varnel Quillon\n"
              "Wants=network-online.target\n"
              "After=network-online.target\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=\"/srv/quillon server/QuillonAppserver\"\n"
              "ExecReload=/bin/kill -HUP $MAINPID\n"
              "User=quillon\n"
              "Group=quillon\n"
              "Restart=on-failure\n"
              "RestartSec=5s\n"
              "TimeoutStopSec=30s\n"
              "NoNewPrivileges=yes\n"
              "ProtectSystem=strict\n"
              "ProtectHome=yes\n"
              "PrivateTmp=yes\n"
              "SyslogIdentifier=ServiceQuillon\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
    EXPECT_TRUE(Holds(out_.str(), "installed")) << out_.str();
    EXPECT_TRUE(Holds(out_.str(), "quillon")) << out_.str();
    EXPECT_TRUE(err_.str().empty());

    // The second install names another executable, so the last check below can tell the kept first
    // unit from an overwritten one. Silent is on, yet the error must still be printed.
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

    // The unit is already gone, so this uninstall fails, and silent does not hold back the reason.
    EXPECT_EQ(Run(TInstallAction::Uninstall, true), 1);
    EXPECT_FALSE(err_.str().empty());
}

TEST_F(ServiceInstall, UninstallRemovesTheUnitAndAMissingOneLeavesEverythingAlone) {
    ASSERT_EQ(Run(TInstallAction::Install, true), 0);
    EXPECT_EQ(Run(TInstallAction::Uninstall, false), 0) << err_.str();
    EXPECT_FALSE(fs::exists(Unit()));
    EXPECT_NE(out_.str().find("removed"), std::string::npos);

    // A foreign unit in the same folder shows that a failed uninstall touches no neighbour.
    std::ofstream(folder_ / "other.service") << "[Unit]\n";
    EXPECT_EQ(Run(TInstallAction::Uninstall, false), 1);
    EXPECT_NE(err_.str().find("could not be removed"), std::string::npos) << err_.str();
    EXPECT_TRUE(out_.str().empty());
    EXPECT_EQ(ReadFile(folder_ / "other.service"), "[Unit]\n");
}

TEST_F(ServiceInstall, FailuresLeaveNoUnitBehind) {
    // The line break makes the unit text fail, and the command must turn that into status 1 before
    // a file exists.
    EXPECT_EQ(Run(TInstallAction::Install, false, "/opt/x\n[Service]"), 1);
    EXPECT_FALSE(fs::exists(Unit()));

    // The database name comes from the connect.ini beside the executable; a relative one has no
    // folder that could be written into the unit.
    EXPECT_EQ(Run(TInstallAction::Install, false, ExecutableFor("relative/data.fdb")), 1);
    EXPECT_TRUE(Holds(err_.str(), "absolute path")) << err_.str();
    EXPECT_FALSE(fs::exists(Unit()));

    // With the unit folder gone the write itself fails, and the system's reason must reach the
    // error output.
    fs::remove_all(folder_);
    EXPECT_EQ(Run(TInstallAction::Install, false), 1);
    EXPECT_NE(err_.str().find("No such file"), std::string::npos) << err_.str();
}

TEST_F(ServiceInstall, TheServiceAccountIsCreatedOnlyWhenMissingAndNeverRoot) {
    ASSERT_EQ(Run(TInstallAction::Install, true), 0) << err_.str();
    ASSERT_EQ(fake_.programs.size(), 1u);
    EXPECT_EQ(fake_.programs[0],
              (std::vector<std::string>{"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                                        StateFolder().string(), "--shell", "/usr/sbin/nologin", "--comment",
                                        "Quillon App-Server", "quillon"}));
    // Uninstall leaves the account in place. The second install therefore finds it, and the count
    // of program calls stays at 1.
    ASSERT_EQ(Run(TInstallAction::Uninstall, true), 0);
    ASSERT_EQ(Run(TInstallAction::Install, true), 0) << err_.str();
    EXPECT_EQ(fake_.programs.size(), 1u) << "an existing account is used as it is";

    struct Case {
        const char* user;
        const char* reason;
    };
    // User id 0 is what gets this account refused: the name "operator" does not give it away, so a
    // check by name would miss it.
    fake_.accounts["operator"] = {"operator", "staff", 0, 50};
    // The first name is well formed but unknown, and a named account is not created on demand. The
    // last two fail on their form: a blank splits a name, and a leading "-" would look like an
    // option to a program.
    const Case refusals[] = {
        {"nobody-here", "does not exist"},
        {"operator", "root"},
        {"bad name", "no usable account name"},
        {"-rf", "no usable account name"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.user);
        // Each round starts with an installed unit, which the install at its end restores for the
        // next one. It has to go first, or the refusal could come from the existing unit and not
        // from the account.
        ASSERT_EQ(Run(TInstallAction::Uninstall, true), 0);
        EXPECT_EQ(Run({TInstallAction::Install, true, c.user, {}}), 1);
        EXPECT_TRUE(Holds(err_.str(), c.reason)) << err_.str();
        EXPECT_FALSE(fs::exists(Unit()));
        EXPECT_EQ(fake_.programs.size(), 1u) << "only the service's own account is ever created";
        ASSERT_EQ(Run(TInstallAction::Install, true), 0);
    }

    // User and group names differ here, which shows that the group comes from the account and is
    // not copied from the user name.
    fake_.accounts["www-run"] = {"www-run", "www", 33, 34};
    ASSERT_EQ(Run(TInstallAction::Uninstall, true), 0);
    ASSERT_EQ(Run({TInstallAction::Install, true, "www-run", {}}), 0) << err_.str();
    EXPECT_TRUE(Holds(ReadFile(Unit()), "\nUser=www-run\nGroup=www\n"));

    // With the account removed the install has to call useradd again, and status 9 makes that call
    // fail. No unit may be written for an account that does not exist.
    fake_.accounts.erase("quillon");
    fake_.useraddStatus = 9;
    ASSERT_EQ(Run(TInstallAction::Uninstall, true), 0);
    EXPECT_EQ(Run(TInstallAction::Install, true), 1);
    EXPECT_TRUE(Holds(err_.str(), "useradd")) << err_.str();
    EXPECT_FALSE(fs::exists(Unit()));
}

TEST_F(ServiceInstall, AnEmbeddedDatabaseGetsItsFolderAndALockFolderOfTheAccount) {
    struct Case {
        const char* database;
        const char* readWrite;  // nullptr: no writable folders and no lock folder
    };
    const std::string state = StateFolder().string();
    const std::string lock = state + "/firebird-lock";
    const std::string dbFolder = (root_ / "my data").string();
    // Databases on a host and an empty name need no writable folder. The local file needs two: its
    // own folder and the lock folder, which stands first in ReadWritePaths.
    const Case cases[] = {
        {"dbhost/3051:/srv/quillon/data.fdb", nullptr},
        {"dbhost:/srv/quillon/data.fdb", nullptr},
        {"", nullptr},
        {"/srv/quillon/data.fdb", "/srv/quillon"},
    };
    fs::path executable;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database);
        // State folder and noted owners are reset in each round, so the checks below see what this
        // install did and not an earlier one.
        fs::remove_all(StateFolder());
        fake_.owners.clear();
        executable = ExecutableFor(c.database);
        ASSERT_EQ(Run({TInstallAction::Install, true, {}, {}}, executable), 0) << err_.str();
        const std::string unit = ReadFile(Unit());
        if (c.readWrite == nullptr) {
            EXPECT_FALSE(Holds(unit, "ReadWritePaths=")) << unit;
            EXPECT_FALSE(Holds(unit, "FIREBIRD_LOCK")) << unit;
            EXPECT_FALSE(fs::exists(StateFolder()));
        } else {
            EXPECT_TRUE(Holds(unit, "\nReadWritePaths=" + lock + " " + c.readWrite + "\n")) << unit;
            EXPECT_TRUE(Holds(unit, "\nEnvironment=FIREBIRD_LOCK=" + lock + "\n")) << unit;
            EXPECT_TRUE(fs::is_directory(lock));
            // The state folder is handed over before the lock folder below it, and both go to the
            // service account.
            EXPECT_EQ(fake_.owners, (std::vector<std::pair<fs::path, std::string>>{{state, "quillon"},
                                                                                   {lock, "quillon"}}));
        }
        ASSERT_EQ(Run(TInstallAction::Uninstall, true), 0);
    }

    // --config: the service is told to read that file, and the database comes from it.
    const fs::path config = root_ / "etc dir" / "quillon.ini";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "[Parameter]\nDatabase=" << dbFolder << "/x.fdb\n";
    // The executable still has the connect.ini of the last round beside it, which names
    // /srv/quillon/data.fdb. Finding "my data" in the unit proves that the given file replaces it.
    ASSERT_EQ(Run({TInstallAction::Install, true, {}, config}, executable), 0) << err_.str();
    const std::string unit = ReadFile(Unit());
    EXPECT_TRUE(Holds(unit, "\nExecStart=\"" + executable.string() + "\" --config \"" + config.string() + "\"\n"))
        << unit;
    EXPECT_TRUE(Holds(unit, "\nReadWritePaths=" + lock + " \"" + dbFolder + "\"\n")) << unit;
}

// A file below a folder the unit hides (here a stand-in for /tmp and /home) would keep the service
// from starting: the install refuses it and says why.
TEST_F(ServiceInstall, WhatTheUnitHidesIsRefused) {
    // Must be set before Run, which copies the list into the system it passes on.
    fake_.hidden = {root_ / "hidden"};
    const fs::path hidden = root_ / "hidden" / "sub";
    fs::create_directories(hidden);
    // Each of the two files isolates one fault: this one is hidden itself but names a visible
    // database, while visible.ini can be read and names a hidden one.
    std::ofstream(hidden / "quillon.ini") << "[Parameter]\nDatabase=/srv/quillon/data.fdb\n";
    std::ofstream(root_ / "visible.ini") << "[Parameter]\nDatabase=" << (hidden / "data.fdb").string() << "\n";
    const struct {
        const char* name;
        fs::path executable;
        fs::path config;
        const char* named;
    } cases[] = {
        {"configuration", ExecutableFor("/srv/quillon/data.fdb"), hidden / "quillon.ini", "configuration file"},
        {"database", ExecutableFor("/srv/quillon/data.fdb"), root_ / "visible.ini", "database folder"},
        {"executable", hidden / "QuillonAppserver", root_ / "visible.ini", "executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the executable case visible.ini names a hidden database as well, yet the message has
        // to name the executable.
        EXPECT_EQ(Run({TInstallAction::Install, true, {}, c.config}, c.executable), 1);
        EXPECT_TRUE(Holds(err_.str(), c.named)) << err_.str();
        EXPECT_TRUE(Holds(err_.str(), "hides")) << err_.str();
        EXPECT_FALSE(fs::exists(Unit()));
    }
}

// systemd's own reading of the unit, offline: it needs no running systemd, only its program.
TEST_F(ServiceInstall, SystemdAcceptsTheUnit) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is missing (Debian package systemd)";
    // ExecStart must name an executable file; this test's own program stands in for the server.
    const fs::path executable = root_ / "app folder" / "QuillonAppserver";
    // Called for its effects: it creates the folder the link below needs and writes the
    // connect.ini used as configuration. The returned path equals executable, so it is dropped.
    ExecutableFor("/srv/quillon data/100% $x.fdb");
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), executable);
    const fs::path config = root_ / "app folder" / "connect.ini";
    ASSERT_EQ(Run({TInstallAction::Install, true, {}, config}, executable), 0) << err_.str();

    const fs::path output = root_ / "verify.txt";
    // Changes into the unit folder so that the unit can be named by a relative path, and collects
    // both output streams in one file for the check that follows.
    const std::string command = "cd '" + folder_.string() + "' && systemd-analyze verify ./ServiceQuillon.service >'" +
                                output.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(output);
    // Settings it does not know or cannot parse are only warnings: any output is a finding.
    EXPECT_EQ(ReadFile(output), "") << ReadFile(Unit());
}

}  // namespace
}  // namespace quillon::appserver
