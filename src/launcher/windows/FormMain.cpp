/*
 * Builds the splash window from plain Win32 calls and ties the launch of the main application to
 * its first showing. The constructor creates the window, its controls and an idle wait thread;
 * Show then starts the application and hands its process handle to that thread. Messages reach the
 * object through WindowProc, which finds it by the pointer kept in the window's user data. Escape,
 * WM_CLOSE and the thread's terminate message post a quit, and the window itself lives on until
 * the destructor. The thread has to end while the window still exists, because it may be sending
 * to it.
 */
#include "launcher/windows/FormMain.h"

#include <commctrl.h>

#include "common/Exception.h"
#include "launcher/LaunchCommand.h"
#include "launcher/SplashLayout.h"
#include "launcher/windows/SplashPicture.h"
#include "platform/Locale.h"
#include "platform/ProcessStart.h"

namespace quillon::launcher {

namespace {

constexpr const wchar_t* kWindowClass = L"TFormMain";
constexpr int kProgramIcon = 1;
constexpr UINT kMarqueeIntervalMs = 30;

// Widens each char separately without a code page, so the text has to be ASCII.
std::wstring Wide(const char* ascii) { return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii)); }

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kProgramIcon));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // A class background may be given as a system colour index plus one instead of a brush handle.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
}

}  // namespace

TFormMain::TFormMain(HINSTANCE instance, std::filesystem::path launcherFolder, std::chrono::milliseconds waitLimit)
    : FInstance(instance), FLauncherFolder(std::move(launcherFolder)) {
    RegisterWindowClass(instance, WindowProc);

    // The client area is the fixed size; the thick frame comes on top of it.
    RECT frame{0, 0, kClientWidth, kClientHeight};
    // The rectangle grows outwards from the client area: a frame of 8 pixels a side would give -8
    // to kClientWidth + 8, hence the subtraction for the outer size.
    AdjustWindowRectEx(&frame, CreateParamsStyle(), FALSE, CreateParamsExStyle());
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Centres on the primary screen: 1920 pixels and a 600 pixel wide window give a left edge of
    // 660.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

    // Passing `this` lets WindowProc attach the object during WM_NCCREATE, before this call
    // returns. The styles lack WS_VISIBLE, so the window stays hidden until Show.
    FHandle = CreateWindowExW(CreateParamsExStyle(), kWindowClass, L"Quillon", CreateParamsStyle(), left, top,
                              width, height, nullptr, nullptr, instance, this);
    if (FHandle == nullptr) throw Exception("Cannot create the splash window", "EOSError");
    CreateControls();
    FormCreate(waitLimit);
}

// The thread is stopped first, while its target window exists. The window and its child controls
// go next, because the caption uses the font and brush that are deleted afterwards.
TFormMain::~TFormMain() {
    FormDestroy();
    if (FHandle != nullptr) DestroyWindow(FHandle);
    if (Image1 != nullptr) DeleteObject(Image1);
    if (FFont != nullptr) DeleteObject(FFont);
    if (FBackground != nullptr) DeleteObject(FBackground);
}

void TFormMain::CreateControls() {
    FBackground = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    const std::wstring fontFamily = Wide(kFontFamily);
    // A negative height asks for the character height rather than the cell height, which would
    // include internal leading.
    FFont = CreateFontW(-kFontPixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                        fontFamily.c_str());

    // May be null; Paint then leaves the picture area to the class background.
    Image1 = LoadSplashPicture(FInstance, kClientWidth, kPictureHeight);

    const std::wstring caption = Wide(kGermanCaption);
    // The German text is a placeholder that FormShow replaces before the main application starts.
    cxLabel1 = CreateWindowExW(WS_EX_TRANSPARENT, L"STATIC", caption.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER,
                               0, kPictureHeight, kClientWidth, kCaptionHeight, FHandle, nullptr, FInstance,
                               nullptr);
    SendMessageW(cxLabel1, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);

    ProgressBar1 = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | PBS_MARQUEE, 0,
                                   kPictureHeight + kCaptionHeight, kClientWidth, kProgressBarHeight, FHandle,
                                   nullptr, FInstance, nullptr);
    // The PBS_MARQUEE style alone does not move the bar; this message starts the animation.
    SendMessageW(ProgressBar1, PBM_SETMARQUEE, TRUE, kMarqueeIntervalMs);
}

void TFormMain::FormCreate(std::chrono::milliseconds waitLimit) {
    // Needs the finished window, since the thread object stores the handle value it gets here.
    FWaitThread = std::make_unique<TWaitThread>(FHandle, waitLimit);
}

void TFormMain::Show() {
    ShowWindow(FHandle, SW_SHOWNORMAL);
    // Paints at once, so the splash is visible before the launch occupies this thread.
    UpdateWindow(FHandle);
    if (FShown) return;
    // Set before FormShow, so a further Show, even one made during the launch, cannot start a
    // second process.
    FShown = true;
    FormShow();
}

void TFormMain::FormShow() {
    const std::wstring caption = Wide(SplashCaption(platform::UserLanguageIsGerman()));
    SetWindowTextW(cxLabel1, caption.c_str());

    const TLaunchCommand command = BuildLaunchCommand(FLauncherFolder, platform::CurrentProcessId());
    try {
        // The handle must be stored before Start, because the new thread reads it without a lock.
        FWaitThread->SetHandle(
            platform::StartProcess(command.Program, command.Parameters, command.WorkingFolder, FHandle));
    } catch (const Exception&) {
        // The shell has shown its own message; the splash stays without a time limit.
        return;
    }
    // Outside the try block, so a thread that cannot be created raises its exception out of Show.
    FWaitThread->Start();
}

void TFormMain::FormDestroy() {
    if (!FWaitThread) return;
    // Wakes a thread still waiting on the process. One that has already timed out may instead be
    // blocked sending to this window, which WaitFor resolves by handling sent messages.
    FWaitThread->TermEvent().Set();
    // A thread that never started (the main application could not be started) is not waited for.
    FWaitThread->WaitFor();
    FWaitThread.reset();
}

void TFormMain::Paint() {
    PAINTSTRUCT paint;
    // BeginPaint also validates the update region; without it WM_PAINT would keep arriving.
    const HDC target = BeginPaint(FHandle, &paint);
    if (Image1 != nullptr) {
        const HDC source = CreateCompatibleDC(target);
        const HGDIOBJ previous = SelectObject(source, Image1);
        // Copied one to one, as LoadSplashPicture has already scaled the bitmap.
        BitBlt(target, 0, 0, kClientWidth, kPictureHeight, source, 0, 0, SRCCOPY);
        // The bitmap has to leave the context before that is deleted, so that it can be selected
        // again at the next paint.
        SelectObject(source, previous);
        DeleteDC(source);
    }
    EndPaint(FHandle, &paint);
}

LRESULT CALLBACK TFormMain::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TFormMain*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Set here because Handle passes FHandle to DefWindowProcW for messages that arrive while
        // CreateWindowExW is still running.
        form->FHandle = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TFormMain*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // The pointer is null before WM_NCCREATE and again after WM_DESTROY; messages at those times
    // get default handling.
    return form != nullptr ? form->Handle(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TFormMain::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_CTLCOLORSTATIC:
            // The caption is transparent: without this it would paint its own grey box.
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            return reinterpret_cast<LRESULT>(FBackground);
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) PostQuitMessage(0);
            return 0;
        case WM_QUILLON_TERMINATE:
        case WM_CLOSE:
            // Returning right after the post also releases the wait thread from its SendMessageW
            // call.
            PostQuitMessage(0);
            return 0;
        case WM_DESTROY:
            // Detaches the object, so that messages after this one no longer reach it, and the
            // cleared handle keeps the destructor from destroying the window twice.
            SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
            FHandle = nullptr;
            return 0;
        default:
            return DefWindowProcW(FHandle, message, wParam, lParam);
    }
}

}  // namespace quillon::launcher
