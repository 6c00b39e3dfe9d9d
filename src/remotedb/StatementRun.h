#pragma once
// TStatementRun: one request's use of its remote database's connection, bounded by the request's
// time limit and ended early by its cancellation signal. Waiting for the database's CommandLock()
// counts against the limit. The statement is cancelled through TStatementCancel, which also says
// who fires and who polls the cancellation: the time limit is one arming of the shared timer
// service (TPoolTimer), no thread of its own; the request's signal fires from whichever thread
// fires it. The end of the run disarms both before the next request can start.

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/CancelSignal.h"
#include "remotedb/RemoteDatabase.h"

namespace quillon::remotedb {

class TStatementRun {
public:
    // `limitMs` 0 means no time limit. The limit starts now.
    TStatementRun(TRemoteDatabase& database, CancelSignal& requestSignal, std::int32_t limitMs);
    TStatementRun(const TStatementRun&) = delete;
    TStatementRun& operator=(const TStatementRun&) = delete;

    // Takes the database's CommandLock() and runs `work` under it. A cancelled statement raises
    // dbaccess::EDatabaseError "The statement was cancelled: <reason>" (a lost connection keeps
    // its own error); so does a limit that passes while the lock is awaited.
    void Run(const std::function<void()>& work);

private:
    void Watch(const std::function<void()>& work);
    [[noreturn]] void LimitExceeded();

    TRemoteDatabase& database_;
    CancelSignal& requestSignal_;
    std::int32_t limitMs_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace quillon::remotedb
