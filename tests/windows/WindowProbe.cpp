// Reports the launcher's splash window as the window manager knows it, for the launcher test:
// waits up to 30 s for a visible top-level window of class TFormMain, then prints one
// "key value" line each: pid, window and client rectangles, styles, the caption label's text
// (UTF-8) and the progress bar's class and style. Exit status 1 when no such window appears.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
    const std::wstring className = ClassOf(child);
    RECT rect;
    GetWindowRect(child, &rect);
    const auto style = static_cast<unsigned long>(GetWindowLongW(child, GWL_STYLE));
    if (_wcsicmp(className.c_str(), L"Static") == 0) {
        wchar_t text[512] = {};
        GetWindowTextW(child, text, 512);
        std::printf("caption %s\n", Utf8(text).c_str());
        std::printf("caption-rect %ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
    } else {
        std::printf("bar %s 0x%08lx\n", Utf8(className).c_str(), style);
        std::printf("bar-rect %ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
    }
    return TRUE;
}

}  // namespace

int main() {
    HWND window = nullptr;
    for (int i = 0; i < 300 && (window == nullptr || !IsWindowVisible(window)); ++i) {
        window = FindWindowW(L"TFormMain", nullptr);
        if (window == nullptr) Sleep(100);
    }
    if (window == nullptr) {
        std::printf("no splash window\n");
        return 1;
    }
    Sleep(500);  // let the first paint and the caption settle
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    RECT frame;
    RECT client;
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::printf("pid %lu\n", pid);
    std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    std::printf("window-rect %ld %ld %ld %ld\n", frame.left, frame.top, frame.right, frame.bottom);
    std::printf("client-origin %ld %ld\n", origin.x, origin.y);
    std::printf("client-size %ld %ld\n", client.right, client.bottom);
    std::printf("style 0x%08lx\n", static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)));
    std::printf("exstyle 0x%08lx\n", static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)));
    EnumChildWindows(window, PrintChild, 0);
    return 0;
}
