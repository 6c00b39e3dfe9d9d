// The finished program: QuillonStarter copied beside a Quillon.exe in a folder with blanks.

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "support/FakeMainApplication.h"

namespace quillon::launcher::test {
namespace {

using namespace quillon::test;

TEST(QuillonStarter, StartsTheMainApplicationBesideItAndEndsAfterTheLimit) {
    TFakeMainApplication app(TFakeMainApplication::TMode::KeepRunning);
    const fs::path starter = app.Folder() / "QuillonStarter";
    // The copy must lie beside the fake, since the starter looks for Quillon.exe in its own
    // folder. The working directory "/" set below shows that it does not search from there.
    fs::copy_file(QUILLON_STARTER_PATH, starter);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QUILLON_STARTER_WAIT_MS", "500");
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory("/");
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QString::fromStdString(starter.string()), {});
    ASSERT_TRUE(process.waitForStarted(60000));
    // Taken while the starter runs, because QProcess reports 0 once the process has ended.
    const qint64 starterPid = process.processId();

    const TRecord record = app.WaitForRecord();
    EXPECT_TRUE(fs::equivalent(record.WorkingFolder, app.Folder())) << record.WorkingFolder;
    EXPECT_EQ(record.Arguments, (std::vector<std::string>{"-hStartQuillon", std::to_string(starterPid)}));

    // The fake keeps running, so the starter cannot end because of it; only the limit of 500 ms
    // set above can bring a normal exit with code 0.
    ASSERT_TRUE(process.waitForFinished(120000)) << "the starter did not end after its limit";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

}  // namespace
}  // namespace quillon::launcher::test
