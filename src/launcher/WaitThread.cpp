#include "launcher/WaitThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

namespace quillon::launcher {

namespace {

// How often WaitFor looks for pending calls while the thread has not ended yet.
constexpr int kWaitForSliceMs = 20;

}  // namespace

TWaitThread::TWaitThread(std::chrono::milliseconds waitLimit) : FWaitLimit(waitLimit) {}

void TWaitThread::WaitFor() {
    while (!wait(QDeadlineTimer(kWaitForSliceMs))) {
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    }
}

void TWaitThread::Execute() {
    if (platform::WaitForProcessOrEvent(FHandle, FTermEvent, FWaitLimit) != platform::TWaitResult::Timeout) {
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::BlockingQueuedConnection);
}

}  // namespace quillon::launcher
