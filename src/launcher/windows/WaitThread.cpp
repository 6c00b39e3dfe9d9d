/*
 * Runs a native thread that waits for the process, the event or the limit, and joins it without
 * blocking messages sent to the GUI thread.
 */
#include "launcher/windows/WaitThread.h"

#include "common/Exception.h"

namespace quillon::launcher {

TWaitThread::TWaitThread(HWND owner, std::chrono::milliseconds waitLimit) : FOwner(owner), FWaitLimit(waitLimit) {}

TWaitThread::~TWaitThread() {
    // The thread works on this object, so it must end first; after an earlier WaitFor the handle
    // is null and the second call returns at once.
    FTermEvent.Set();
    WaitFor();
}

void TWaitThread::Start() {
    FThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    if (FThread == nullptr) throw Exception("Cannot start the wait thread", "EOSError");
}

DWORD WINAPI TWaitThread::ThreadProc(void* self) {
    static_cast<TWaitThread*>(self)->Execute();
    return 0;
}

void TWaitThread::Execute() {
    if (platform::WaitForProcessOrEvent(FHandle, FTermEvent, FWaitLimit) == platform::TWaitResult::Timeout)
        SendMessageW(FOwner, WM_QUILLON_TERMINATE, 0, 0);
}

void TWaitThread::WaitFor() {
    if (FThread == nullptr) return;
    // PeekMessage delivers pending sent messages before it looks at the queue.
    MSG message;
    // WAIT_OBJECT_0 + 1 means a sent message is pending; the thread's end gives WAIT_OBJECT_0 and
    // leaves the loop.
    while (MsgWaitForMultipleObjects(1, &FThread, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1)
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    CloseHandle(FThread);
    FThread = nullptr;
}

}  // namespace quillon::launcher
