#include "launcher/FormMain.h"

#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>

#include "common/Exception.h"
#include "launcher/LaunchCommand.h"
#include "platform/Locale.h"
#include "platform/ProcessStart.h"

// The resources live in a static library, so nothing would pull them into the program unless
// referenced. Q_INIT_RESOURCE must be used outside any namespace; registering twice is harmless.
static void InitLauncherResources() { Q_INIT_RESOURCE(launcher); }

namespace quillon::launcher {

namespace {

QFont SplashFont() {
    // Tahoma is rarely installed outside Windows; the hint makes the font matcher fall back to
    // the system's sans-serif face of the same size.
    QFont font(QString::fromUtf8(kFontFamily));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFontPixelHeight);
    return font;
}

}  // namespace

TFormMain::TFormMain(std::filesystem::path launcherFolder, std::chrono::milliseconds waitLimit)
    : QWidget(nullptr, CreateParams()), FLauncherFolder(std::move(launcherFolder)) {
    InitLauncherResources();

    setObjectName(QStringLiteral("FormMain"));
    setFixedSize(kClientWidth, kClientHeight);
    setWindowTitle(QStringLiteral("Quillon"));
    setWindowIcon(QIcon(QStringLiteral(":/launcher/quillon.png")));
    setFont(SplashFont());
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, kClientWidth, kPictureHeight);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap(QStringLiteral(":/launcher/splash.jpg")));

    cxLabel1 = new QLabel(QString::fromUtf8(kGermanCaption), this);
    cxLabel1->setObjectName(QStringLiteral("cxLabel1"));
    cxLabel1->setGeometry(0, kPictureHeight, kClientWidth, kCaptionHeight);
    cxLabel1->setAlignment(Qt::AlignCenter);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(0, kPictureHeight + kCaptionHeight, kClientWidth, kProgressBarHeight);
    ProgressBar1->setRange(0, 0);  // busy indicator: runs without a position
    ProgressBar1->setTextVisible(false);

    move(screen()->availableGeometry().center() - rect().center());
    FormCreate(waitLimit);
}

TFormMain::~TFormMain() { FormDestroy(); }

Qt::WindowFlags TFormMain::CreateParams() noexcept {
    return Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
}

void TFormMain::FormCreate(std::chrono::milliseconds waitLimit) {
    FWaitThread = std::make_unique<TWaitThread>(waitLimit);
}

void TFormMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FShown) return;
    FShown = true;
    FormShow();
}

void TFormMain::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormMain::FormShow() {
    cxLabel1->setText(QString::fromUtf8(SplashCaption(platform::UserLanguageIsGerman())));

    const TLaunchCommand command = BuildLaunchCommand(FLauncherFolder, platform::CurrentProcessId());
    try {
        FWaitThread->SetHandle(platform::StartProcess(command.Program, command.Parameters, command.WorkingFolder));
    } catch (const Exception& e) {
        ShowStartFailure(QString::fromStdString(e.Message()));
        return;
    }
    FWaitThread->start();
}

void TFormMain::ShowStartFailure(const QString& reason) {
    // Window-modal and not blocking: the splash stays, and the user can still close it.
    auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), reason, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TFormMain::FormDestroy() {
    FWaitThread->TermEvent().Set();
    // A thread that never started (the main application could not be started) returns at once.
    FWaitThread->WaitFor();
    FWaitThread.reset();
}

}  // namespace quillon::launcher
