// The Windows process layer: the launcher's start of the main application through the shell,
// and the wait on its process handle and the termination event.

#include "platform/ProcessStart.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/TempFolder.h"
#include "common/Exception.h"
#include "platform/ExecutablePath.h"

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;
// Upper limit for waits that should end much sooner; a test takes this long only when something
// has gone wrong.
constexpr auto kGenerous = 60s;

// The stand-in program copied into a folder whose name holds a blank, as Quillon.exe.
class TStandIn {
public:
    explicit TStandIn(const char* stayMs) {
        folder_ = temp_.Path() / "Varnel Quillon";
        std::filesystem::create_directory(folder_);
        program_ = folder_ / "Quillon.exe";
        std::filesystem::copy_file(QUILLON_STANDIN_EXE, program_);
        // Set in this process for the started program to inherit, so a TStandIn has to be built
        // before StartProcess; the value stays set after the object is gone. Widening char by char
        // suits the ASCII digits passed in.
        SetEnvironmentVariableW(L"QUILLON_STANDIN_MS", std::wstring(stayMs, stayMs + strlen(stayMs)).c_str());
    }
    const std::filesystem::path& Folder() const { return folder_; }
    const std::filesystem::path& Program() const { return program_; }
    // Gives an empty text when there is no record. Read it only after the program has ended, or it
    // may still be incomplete.
    std::string Record() const {
        std::ifstream in(folder_ / "standin-record.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    test::TTempFolder temp_;
    std::filesystem::path folder_;
    std::filesystem::path program_;
};

TEST(ProcessStartWinTest, StartsThroughTheShellWithArgumentsAndWorkingFolder) {
    const TStandIn app("0");
    TProcessHandle process = StartProcess(app.Program(), {"-hStartQuillon", "4242", "two words"}, app.Folder());
    ASSERT_NE(process.NativeHandle(), kNoNativeHandle);
    EXPECT_GT(process.Pid(), 0);
    const TEvent event;
    // Nothing sets the event, so only the end of the process or the limit can finish this wait.
    ASSERT_EQ(WaitForProcessOrEvent(process, event, kGenerous), TWaitResult::ProcessEnded);

    const std::string record = app.Record();
    EXPECT_NE(record.find("-hStartQuillon 4242 \"two words\""), std::string::npos) << record;
    // The line ends on both sides make the folder match as a whole line, not as part of the
    // program's path in the command line.
    EXPECT_NE(record.find("\n" + app.Folder().string() + "\n"), std::string::npos) << record;
}

TEST(ProcessStartWinTest, WaitEndsByEventByLimitOrByProcessWhicheverComesFirst) {
    const TStandIn app("60000");
    TProcessHandle process = StartProcess(app.Program(), {}, app.Folder());
    const TEvent unset;
    EXPECT_EQ(WaitForProcessOrEvent(process, unset, 200ms), TWaitResult::Timeout);

    TEvent set;
    // The delay gives the main thread time to be inside its wait when the event is set.
    std::thread setter([&set] {
        std::this_thread::sleep_for(100ms);
        set.Set();
    });
    EXPECT_EQ(WaitForProcessOrEvent(process, set, kGenerous), TWaitResult::EventSet);
    // Destroying a thread that is still joinable would terminate the whole test program.
    setter.join();
    // Manual reset: once set, the event stays set.
    EXPECT_EQ(WaitForProcessOrEvent(process, set, kGenerous), TWaitResult::EventSet);

    // Ends the program long before its 60 s are over. The next wait takes a fresh event, since the
    // one already set could finish it instead of the process.
    TerminateProcess(process.NativeHandle(), 0);
    const TEvent other;
    EXPECT_EQ(WaitForProcessOrEvent(process, other, kGenerous), TWaitResult::ProcessEnded);
    // A default-constructed handle refers to no process; the result is told apart from a timeout.
    EXPECT_EQ(WaitForProcessOrEvent(TProcessHandle(), other, kGenerous), TWaitResult::Failed);
}

TEST(ProcessStartWinTest, MissingProgramIsReportedWithTheSystemsReason) {
    const test::TTempFolder folder;
    try {
        StartProcess(folder.Path() / "Quillon.exe", {}, folder.Path());
        // FAIL() records the failure and returns from the test; it throws nothing for the handler
        // below to catch.
        FAIL() << "started a missing program";
    } catch (const Exception& e) {
        EXPECT_EQ(e.KindName(), "EOSError");
        EXPECT_NE(e.Message().find("Quillon.exe"), std::string::npos) << e.Message();
    }
}

TEST(ProcessStartWinTest, ExecutablePathIsThisProgram) {
    const std::filesystem::path path = ExecutablePath();
    EXPECT_TRUE(path.is_absolute());
    // This is the file name of the test program, so renaming that program means changing it here.
    EXPECT_EQ(path.filename(), "win_platform_test.exe");
    EXPECT_EQ(ExecutableFolder(), path.parent_path());
    EXPECT_EQ(CurrentProcessId(), static_cast<int>(GetCurrentProcessId()));
}

}  // namespace
}  // namespace quillon::platform
