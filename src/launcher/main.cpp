// QuillonStarter: shows the splash window and starts the main application beside it.

#include <QApplication>
#include <QMessageBox>
#include <filesystem>

#include "launcher/FormMain.h"
#include "launcher/WaitLimit.h"
#include "platform/ExecutablePath.h"

// Finds the launcher's folder, then shows the splash form and runs the event loop; if the folder
// lookup fails, a message box appears and the program returns 1.
int main(int argc, char* argv[]) {
    // Constructed first because both QMessageBox and the form need a QApplication.
    QApplication application(argc, argv);
    std::filesystem::path folder;
    try {
        folder = quillon::platform::ExecutableFolder();
    } catch (const std::filesystem::filesystem_error& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Quillon"), QString::fromLocal8Bit(e.what()));
        return 1;
    }
    quillon::launcher::TFormMain FormMain(folder, quillon::launcher::WaitLimitFromEnvironment());
    FormMain.show();
    return application.exec();
}
