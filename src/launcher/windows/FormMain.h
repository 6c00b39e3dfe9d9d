#pragma once
// The splash window on Win32: a borderless popup with the thick-frame style, always on top and
// centred, showing the splash picture, a one-line message and a marquee bar. Showing it starts
// the main application; the wait thread ends the launcher once the wait limit has passed.
// The window has no caption and no close button: Escape closes it.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "launcher/WaitLimit.h"
#include "launcher/windows/WaitThread.h"

namespace quillon::launcher {

class TFormMain {
public:
    // `launcherFolder` is where the main application is looked for (the launcher's own folder).
    TFormMain(HINSTANCE instance, std::filesystem::path launcherFolder, std::chrono::milliseconds waitLimit);
    ~TFormMain();
    TFormMain(const TFormMain&) = delete;
    TFormMain& operator=(const TFormMain&) = delete;

    // Shows the window and, the first time, runs FormShow.
    void Show();
    HWND Handle() const noexcept { return FHandle; }

    // The style bits the form adds to a borderless window: the thick (sizing) frame, and
    // always-on-top plus a taskbar button.
    static DWORD CreateParamsStyle() noexcept { return WS_POPUP | WS_THICKFRAME | WS_CLIPCHILDREN; }
    static DWORD CreateParamsExStyle() noexcept { return WS_EX_TOPMOST | WS_EX_APPWINDOW; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void Paint();
    void FormCreate(std::chrono::milliseconds waitLimit);
    void FormShow();
    void FormDestroy();

    HINSTANCE FInstance;
    std::filesystem::path FLauncherFolder;
    HWND FHandle = nullptr;
    HWND cxLabel1 = nullptr;
    HWND ProgressBar1 = nullptr;
    HBITMAP Image1 = nullptr;  // the splash picture, already stretched to its place
    HFONT FFont = nullptr;
    HBRUSH FBackground = nullptr;
    std::unique_ptr<TWaitThread> FWaitThread;
    bool FShown = false;
};

}  // namespace quillon::launcher
