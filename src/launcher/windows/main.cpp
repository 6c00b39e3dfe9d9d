// QuillonStarter (Win32): shows the splash window and starts the main application beside it.

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <exception>
#include <filesystem>
#include <string>

#include "launcher/WaitLimit.h"
#include "launcher/windows/FormMain.h"
#include "platform/ExecutablePath.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int) {
    // The shell's execute function may hand work to COM objects of the calling thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    int status = 0;
    try {
        quillon::launcher::TFormMain FormMain(instance, quillon::platform::ExecutableFolder(),
                                              quillon::launcher::WaitLimitFromEnvironment());
        FormMain.Show();
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    } catch (const std::exception& e) {
        const std::string text = e.what();
        MessageBoxW(nullptr, std::wstring(text.begin(), text.end()).c_str(), L"Quillon", MB_OK | MB_ICONERROR);
        status = 1;
    }
    CoUninitialize();
    return status;
}
