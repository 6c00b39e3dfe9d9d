#pragma once
// TConnectionCloser: ends what a removed remote database leaves behind (its statements, its
// transaction, its attachment) on a thread of its own. A Firebird call that blocks (a rollback or
// detach over a network that stopped answering) then holds up neither the timer thread that runs
// idle expiries, nor a lock, nor the request that removed the database.
//
// Every close has a deadline (kDeadline): one that has not ended by then has its attachment given
// up (IDBConnection::Abort closes it from the client's side, so the blocked call returns) and is
// counted (engine_events::AttachmentAbandoned). An attachment that cannot be given up (embedded)
// is left to its thread. WaitIdle lets the stop wait for the closes under way, bounded.
//
// Threads: Close and WaitIdle may be called from any thread. The one instance of the process is
// never destroyed, so that a close still blocked at exit finds it.

#include <chrono>
#include <cstddef>
#include <functional>

#include "common/Mutex.h"
#include "dbaccess/DBIntf.h"

namespace quillon::remotedb {

class TConnectionCloser {
public:
    static constexpr auto kDeadline = std::chrono::seconds(10);

    static TConnectionCloser& Instance();

    // Runs `release` (which drops what holds on to the connection), then detaches `connection`
    // and lets it go, on a thread of its own. With `wait` the caller waits for the close, at most
    // until its deadline has passed (as a request that removed its database does, so that its
    // answer comes after the attachment is gone); without it (the timer thread) it goes on at once.
    void Close(dbaccess::IPtr<dbaccess::IDBConnection> connection, std::function<void()> release, bool wait);
    // Waits until no close is under way, at most `limit`; false when some still are.
    bool WaitIdle(std::chrono::steady_clock::duration limit);

private:
    TConnectionCloser() = default;
    void Ended();

    TMutex mutex_;
    TCondVar idle_;
    std::size_t pending_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quillon::remotedb
