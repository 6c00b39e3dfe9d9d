/*
 * Checks starting a program and waiting for its end, an event or a time limit, with real
 * processes. StartProcess yields a handle or throws an exception; WaitForProcessOrEvent takes that
 * handle with an event and tells which came first. The fake application supplies a script that
 * either ends at once or runs on, which decides what a wait can report.
 */
#include "platform/ProcessStart.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/Exception.h"
#include "support/FakeMainApplication.h"
#include "support/TempFolder.h"

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;
using test::TFakeMainApplication;
using test::TRecord;
using test::TTempFolder;
namespace fs = std::filesystem;

// An upper bound for slow machines: the waits that use it are expected to return early with
// another result than Timeout.
constexpr auto kGenerous = std::chrono::milliseconds(120000);

TEST(ProcessStart, RunsProgramWithArgumentsAsTheyStandInItsWorkingFolder) {
    TFakeMainApplication app(TFakeMainApplication::TMode::ExitAtOnce);
    // A shell would split "two words", expand $HOME and lose the empty argument, so equality shows
    // that none stands between. The script writes one argument per line, hence an empty line for
    // the last.
    const std::vector<std::string> arguments{"-hStartQuillon", "4711", "two words", "$HOME", ""};
    TProcessHandle process = StartProcess(app.Program(), arguments, app.Folder());

    const TRecord record = app.WaitForRecord();
    // The script records its own id, so equality means that the handle refers to the program
    // itself and not to a helper process.
    EXPECT_EQ(record.Pid, process.Pid());
    EXPECT_TRUE(fs::equivalent(record.WorkingFolder, app.Folder())) << record.WorkingFolder;
    EXPECT_EQ(record.Arguments, arguments);
    TEvent event;
    EXPECT_EQ(WaitForProcessOrEvent(process, event, kGenerous), TWaitResult::ProcessEnded);
}

TEST(ProcessStart, FailureNamesTheProgramAndTheSystemsReason) {
    struct TCase {
        const char* name;
        const char* content;  // nullptr: no file at all
        fs::perms perms;
        int error;
    };
    // Each row makes the start fail for another reason: no file, no permission to execute, and a
    // file that may be executed but has no format the system knows.
    const TCase cases[] = {
        {"missing", nullptr, fs::perms::none, ENOENT},
        {"not executable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write, EACCES},
        {"not a program", "just text\n", fs::perms::owner_all, ENOEXEC},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        if (c.content != nullptr) fs::permissions(folder.Write("Quillon.exe", c.content), c.perms);
        const fs::path program = folder.Path() / "Quillon.exe";
        try {
            StartProcess(program, {"-hStartQuillon", "1"}, folder.Path());
            // Without this a start that wrongly succeeds would skip the checks in the handler and
            // pass.
            ADD_FAILURE() << "started";
        } catch (const Exception& e) {
            EXPECT_EQ(e.KindName(), "EOSError");
            EXPECT_NE(e.Message().find(program.string()), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(std::system_category().message(c.error)), std::string::npos) << e.Message();
        }
    }
}

TEST(ProcessStart, WaitReportsWhatHappenedFirst) {
    TFakeMainApplication running(TFakeMainApplication::TMode::KeepRunning);
    TProcessHandle process = StartProcess(running.Program(), {}, running.Folder());
    running.WaitForRecord();

    TEvent event;
    // The script sleeps and the event is not set, so only the limit can end this wait.
    EXPECT_EQ(WaitForProcessOrEvent(process, event, 50ms), TWaitResult::Timeout);
    event.Set();
    EXPECT_EQ(WaitForProcessOrEvent(process, event, kGenerous), TWaitResult::EventSet);
    // A manual-reset event stays set for every later wait.
    EXPECT_EQ(WaitForProcessOrEvent(process, event, kGenerous), TWaitResult::EventSet);
}

TEST(ProcessStart, EndedProcessCountsBeforeASetEvent) {
    TFakeMainApplication app(TFakeMainApplication::TMode::ExitAtOnce);
    TProcessHandle process = StartProcess(app.Program(), {}, app.Folder());
    TEvent unset;
    // This wait makes sure that the process is over, so that the second one finds both conditions
    // met and has to choose. It also shows that an ended process can be waited for again.
    ASSERT_EQ(WaitForProcessOrEvent(process, unset, kGenerous), TWaitResult::ProcessEnded);

    TEvent set;
    set.Set();
    EXPECT_EQ(WaitForProcessOrEvent(process, set, kGenerous), TWaitResult::ProcessEnded);
}

TEST(ProcessStart, WaitWithoutAProcessFailsAtOnce) {
    TEvent event;
    // A handle without a process gives Failed, so callers can tell it from a process that ended.
    EXPECT_EQ(WaitForProcessOrEvent(TProcessHandle(), event, kGenerous), TWaitResult::Failed);
}

}  // namespace
}  // namespace quillon::platform
