#pragma once
// The splash window: a picture, a one-line message and a busy bar, shown while the main
// application loads. Showing it starts the main application; the wait thread ends the launcher
// once the wait limit has passed. The window has no frame and no close button: Escape closes it.

#include <QWidget>
#include <chrono>
#include <filesystem>
#include <memory>

#include "launcher/SplashLayout.h"
#include "launcher/WaitLimit.h"
#include "launcher/WaitThread.h"

class QKeyEvent;
class QLabel;
class QProgressBar;
class QShowEvent;

namespace quillon::launcher {


class TFormMain : public QWidget {
    Q_OBJECT

public:
    // `launcherFolder` is where the main application is looked for (the launcher's own folder).
    explicit TFormMain(std::filesystem::path launcherFolder,
                       std::chrono::milliseconds waitLimit = kDefaultWaitLimit);
    ~TFormMain() override;

    // The window settings: no frame, always on top, a normal top-level window so that it shows
    // on the taskbar. The Win32 splash also asks for a thick frame; a frameless Qt window has no
    // such edge, and none is needed without resizing.
    static Qt::WindowFlags CreateParams() noexcept;

    const TWaitThread& WaitThread() const noexcept { return *FWaitThread; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate(std::chrono::milliseconds waitLimit);
    void FormShow();
    void FormDestroy();
    void ShowStartFailure(const QString& reason);

    std::filesystem::path FLauncherFolder;
    std::unique_ptr<TWaitThread> FWaitThread;
    bool FShown = false;
    QLabel* Image1;
    QLabel* cxLabel1;
    QProgressBar* ProgressBar1;
};

}  // namespace quillon::launcher
