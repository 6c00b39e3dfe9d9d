#pragma once
// The thread that ends the launcher once the main application has run for the wait limit
// (Win32). Only the limit ends the launcher: the thread then sends the owner window the
// terminate message and waits until the GUI thread has handled it.

#include <windows.h>

#include <chrono>

#include "launcher/WaitLimit.h"
#include "platform/ProcessStart.h"

namespace quillon::launcher {

// Sent by the wait thread; the window procedure answers it by ending the message loop.
inline constexpr UINT WM_QUILLON_TERMINATE = WM_APP + 1;

class TWaitThread {
public:
    // Created suspended: nothing runs before Start.
    TWaitThread(HWND owner, std::chrono::milliseconds waitLimit);
    ~TWaitThread();
    TWaitThread(const TWaitThread&) = delete;
    TWaitThread& operator=(const TWaitThread&) = delete;

    // The started main application (the write-only property Handle). Set before Start.
    void SetHandle(platform::TProcessHandle handle) noexcept { FHandle = std::move(handle); }
    platform::TEvent& TermEvent() noexcept { return FTermEvent; }

    void Start();
    bool Started() const noexcept { return FThread != nullptr; }
    // Waits for a started thread to end on the GUI thread, handling the messages sent to its
    // windows meanwhile: the thread may be waiting in SendMessage for exactly that.
    void WaitFor();

private:
    static DWORD WINAPI ThreadProc(void* self);
    void Execute();

    HWND FOwner;
    platform::TProcessHandle FHandle;
    platform::TEvent FTermEvent;
    std::chrono::milliseconds FWaitLimit;
    HANDLE FThread = nullptr;
};

}  // namespace quillon::launcher
