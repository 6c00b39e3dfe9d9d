/*
 * Drives the splash form as a user would meet it: each test builds it on a folder, shows it, and
 * looks at the widgets, the started process and the wait thread. Showing the form is what starts
 * Quillon.exe from that folder. A folder with a fake application gives a running wait thread, an
 * empty one an error box and no thread. The tests share the process environment and the one
 * QApplication, so the fixture sets the locale before each test and drops queued events after it.
 */
#include "launcher/FormMain.h"

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <cerrno>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "support/FakeMainApplication.h"
#include "support/TempFolder.h"

namespace quillon::launcher::test {
namespace {

using namespace quillon::test;
using namespace std::chrono_literals;
using TMode = TFakeMainApplication::TMode;

class FormMainTest : public testing::Test {
protected:
    void SetUp() override {
        // Both variables rank above LANG, so a value inherited from the developer's shell would
        // hide the locale a test chooses through LANG.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", "de_DE.UTF-8", 1);
    }
    // A quit still queued for the application would end the event loop of a later test before its
    // own time limit could.
    void TearDown() override { QCoreApplication::removePostedEvents(QCoreApplication::instance()); }

    static QLabel* Caption(const TFormMain& form) { return form.findChild<QLabel*>("cxLabel1"); }
};

TEST_F(FormMainTest, SplashLayout) {
    TFakeMainApplication app(TMode::ExitAtOnce);
    TFormMain form(app.Folder());
    form.show();

    EXPECT_EQ(form.objectName(), "FormMain");
    EXPECT_EQ(form.size(), QSize(640, 480));
    EXPECT_EQ(form.frameGeometry().center(), form.screen()->availableGeometry().center());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(form.windowType(), Qt::Window);  // a tool or splash type would stay off the taskbar
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_EQ(form.font().family(), "Tahoma");
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    EXPECT_FALSE(form.windowIcon().isNull());

    auto* image = form.findChild<QLabel*>("Image1");
    ASSERT_NE(image, nullptr);
    // The three widgets stack without a gap and fill the form: 437 for the picture, 19 for the
    // caption and 24 for the bar make 480.
    EXPECT_EQ(image->geometry(), QRect(0, 0, 640, 437));
    EXPECT_TRUE(image->hasScaledContents());
    ASSERT_FALSE(image->pixmap().isNull());
    EXPECT_EQ(image->pixmap().size(), QSize(855, 573));

    QLabel* caption = Caption(form);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->geometry(), QRect(0, 437, 640, 19));
    EXPECT_EQ(caption->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_FALSE(caption->autoFillBackground());

    auto* bar = form.findChild<QProgressBar*>("ProgressBar1");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->geometry(), QRect(0, 456, 640, 24));
    // Equal limits of 0 make a QProgressBar show a busy indicator instead of a percentage.
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);

    const QString shot = QStringLiteral(QUILLON_TEST_ARTIFACT_DIR "/launcher-splash.png");
    EXPECT_TRUE(form.grab().save(shot)) << shot.toStdString();
    // With ExitAtOnce the fake's destructor does not wait, so the script must have written its
    // record before the folder is removed.
    app.WaitForRecord();
}

TEST_F(FormMainTest, CaptionFollowsTheLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", kGermanCaption}, {"de_CH.UTF-8", kGermanCaption},
        {"en_US.UTF-8", kEnglishCaption}, {"fr_FR.UTF-8", kEnglishCaption},
    };
    for (const auto& [locale, expected] : cases) {
        setenv("LANG", locale, 1);
        // An empty folder keeps the loop from starting a process for each locale; the caption must
        // be right even when the start fails.
        TTempFolder withoutMainApplication;
        TFormMain form(withoutMainApplication.Path());
        form.show();
        EXPECT_EQ(Caption(form)->text().toStdString(), expected) << locale;
    }
}

TEST_F(FormMainTest, ShowStartsTheMainApplicationAndDestroyEndsTheWait) {
    TFakeMainApplication app(TMode::KeepRunning);
    {
        TFormMain form(app.Folder());
        form.show();
        const TRecord record = app.WaitForRecord();
        EXPECT_TRUE(fs::equivalent(record.WorkingFolder, app.Folder())) << record.WorkingFolder;
        // The form runs inside the test, so the launcher's process id passed on is the test's own.
        EXPECT_EQ(record.Arguments, (std::vector<std::string>{"-hStartQuillon", std::to_string(getpid())}));
        EXPECT_TRUE(form.WaitThread().isRunning());
        // The main application keeps running; destroying the form must still end the
        // ten-minute wait at once (the test would hit its timeout otherwise).
    }
    // Signal 0 delivers nothing and only asks whether the process exists. The recorded id still
    // fits, because the script turns into sleep through exec and keeps its id.
    EXPECT_EQ(kill(app.WaitForRecord().Pid, 0), 0) << "the main application outlives the splash";
}

TEST_F(FormMainTest, FailedStartShowsTheReasonAndKeepsTheSplash) {
    TTempFolder emptyFolder;
    auto form = std::make_unique<TFormMain>(emptyFolder.Path());
    form->show();

    auto* box = form->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    const std::string text = box->text().toStdString();
    EXPECT_NE(text.find((emptyFolder.Path() / "Quillon.exe").string()), std::string::npos) << text;
    EXPECT_NE(text.find(std::system_category().message(ENOENT)), std::string::npos) << text;
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->WaitThread().isRunning());
    // Neither running nor finished means that the thread was never started.
    EXPECT_FALSE(form->WaitThread().isFinished());

    box->close();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &escape);
    EXPECT_FALSE(form->isVisible());
    form.reset();  // with no thread started this returns without waiting
}

TEST_F(FormMainTest, TimeLimitQuitsTheApplication) {
    TFakeMainApplication app(TMode::KeepRunning);
    TFormMain form(app.Folder(), 200ms);
    QTimer safety;
    safety.setSingleShot(true);
    // If the limit never quits the application, code 99 ends the loop after two minutes and fails
    // the test instead of hanging it.
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    safety.start(120s);
    form.show();
    EXPECT_EQ(QApplication::exec(), 0);
}

// There is no expectation to check: the test passes by getting past the form's destructor, while a
// deadlock would leave it hanging there.
TEST_F(FormMainTest, DestroyWhileTheLimitIsPassingDoesNotDeadlock) {
    TFakeMainApplication app(TMode::KeepRunning);
    {
        TFormMain form(app.Folder(), 1ms);
        form.show();
        // The thread now waits for the main thread to run the quit, which is not processing events.
        std::this_thread::sleep_for(200ms);
    }
}

}  // namespace
}  // namespace quillon::launcher::test
