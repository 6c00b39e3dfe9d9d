#include "remotedb/ConnectionCloser.h"

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "remotedb/EngineEvents.h"
#include "remotedb/PoolTimer.h"

namespace quillon::remotedb {

TConnectionCloser& TConnectionCloser::Instance() {
    static auto* closer = new TConnectionCloser();
    return *closer;
}

void TConnectionCloser::Close(dbaccess::IPtr<dbaccess::IDBConnection> connection, std::function<void()> release,
                              bool wait) {
    {
        TMutexLock lock(mutex_);
        ++pending_;
    }
    auto ended = std::make_shared<std::promise<void>>();
    auto close = [this, ended, connection = std::move(connection), release = std::move(release)]() mutable {
        {
            // The deadline's expiry only gives the attachment up from the client's side, which
            // does not block: it may run on the timer thread. It is gone before the close counts
            // as ended, so nothing of it is left when a stop goes on to end the process.
            TPoolTimer deadline(
                [watched = connection] {
                    engine_events::AttachmentAbandoned();
                    watched->Abort();
                },
                static_cast<std::int32_t>(std::chrono::milliseconds(kDeadline).count()), TTimerType::SingleShot);
            try {
                release();
                release = nullptr;
                connection->Disconnect();
            } catch (const std::exception&) {
                // The attachment is gone either way: the server rolls back what it left open.
            }
        }
        connection.Reset();
        Ended();
        ended->set_value();
    };
    auto job = std::make_shared<decltype(close)>(std::move(close));
    try {
        std::thread([job] { (*job)(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: closed here, still with its deadline.
        (*job)();
    }
    if (wait) ended->get_future().wait_for(kDeadline + std::chrono::seconds(1));
}

void TConnectionCloser::Ended() {
    TMutexLock lock(mutex_);
    if (--pending_ == 0) idle_.NotifyAll();
}

bool TConnectionCloser::WaitIdle(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    TMutexLock lock(mutex_);
    while (pending_ != 0 && idle_.WaitUntil(lock, deadline)) {
    }
    return pending_ == 0;
}

}  // namespace quillon::remotedb
