#include "launcher/WaitThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/ProcessStart.h"
#include "support/FakeMainApplication.h"

namespace quillon::launcher::test {
namespace {

using namespace quillon::test;
using namespace std::chrono_literals;
using TMode = TFakeMainApplication::TMode;

// Exit codes of the event loop: the wait thread's quit gives 0.
constexpr int kQuitByThread = 0;
constexpr int kThreadEndedWithoutQuit = 42;
constexpr int kNothingHappened = 99;

struct TWaitCase {
    const char* name;
    TMode mode;
    std::chrono::milliseconds limit;
    bool setEvent;
    bool startProcess;
    int expected;
};

// Runs the application's event loop around one started wait thread and tells how it ended.
int RunWaitThread(const TWaitCase& c) {
    TFakeMainApplication app(c.mode);
    TWaitThread thread(c.limit);
    if (c.startProcess) thread.SetHandle(platform::StartProcess(app.Program(), {}, app.Folder()));
    if (c.setEvent) thread.TermEvent().Set();
    QObject::connect(&thread, &QThread::finished, QCoreApplication::instance(),
                     [] { QCoreApplication::exit(kThreadEndedWithoutQuit); });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(kNothingHappened); });
    safety.start(120s);
    thread.start();
    const int result = QCoreApplication::exec();
    thread.WaitFor();
    // Drop what is still queued (the finished notification after a quit) before the next case.
    QCoreApplication::removePostedEvents(QCoreApplication::instance());
    return result;
}

TEST(WaitThread, OnlyTheTimeLimitQuitsTheApplication) {
    const TWaitCase cases[] = {
        {"time limit", TMode::KeepRunning, 100ms, false, true, kQuitByThread},
        {"main application ended", TMode::ExitAtOnce, 600000ms, false, true, kThreadEndedWithoutQuit},
        {"termination event", TMode::KeepRunning, 600000ms, true, true, kThreadEndedWithoutQuit},
        {"failed wait", TMode::ExitAtOnce, 600000ms, false, false, kThreadEndedWithoutQuit},
    };
    for (const TWaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunWaitThread(c), c.expected);
    }
}

}  // namespace
}  // namespace quillon::launcher::test
