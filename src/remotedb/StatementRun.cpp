#include "remotedb/StatementRun.h"

#include <memory>
#include <optional>
#include <string>

#include "common/ScopeGuard.h"
#include "dbaccess/DatabaseError.h"
#include "remotedb/EngineEvents.h"
#include "remotedb/PoolTimer.h"

namespace quillon::remotedb {

namespace {

std::string TimeLimitReason(std::int32_t limitMs) {
    return "time limit of " + std::to_string(limitMs) + " ms exceeded";
}

}  // namespace

TStatementRun::TStatementRun(TRemoteDatabase& database, CancelSignal& requestSignal, std::int32_t limitMs)
    : database_(database),
      requestSignal_(requestSignal),
      limitMs_(limitMs),
      deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)) {}

void TStatementRun::LimitExceeded() {
    const std::string message = "The statement was cancelled: " + TimeLimitReason(limitMs_);
    engine_events::StatementCancelled(TCancelCause::TimeLimit);
    throw dbaccess::EDatabaseError(message, dbaccess::TDatabaseErrorCause::Cancelled);
}

void TStatementRun::Run(const std::function<void()>& work) {
    TTimedMutex& commandLock = database_.CommandLock();
    if (limitMs_ <= 0)
        commandLock.Lock();
    else if (!commandLock.TryLockUntil(std::chrono::system_clock::now() +
                                       (deadline_ - std::chrono::steady_clock::now())))
        // The wait is measured on the system clock: std::timed_mutex waits for the steady clock
        // with pthread_mutex_clocklock, which ThreadSanitizer does not see, so it would not know
        // the lock is held. A clock change during the wait only moves its end; the statement's own
        // limit stays on the steady clock.
        LimitExceeded();
    TTimedLock serialized(commandLock, std::adopt_lock);
    Watch(work);
}

void TStatementRun::Watch(const std::function<void()>& work) {
    TStatementCancel& cancel = database_.StatementCancel();
    const std::uint64_t run = cancel.Start();
    ScopeGuard finish([&cancel] { cancel.Finish(); });
    try {
        // Declared inside the try, so both are disarmed before the error is judged. An expiry that
        // is under way as the timer goes reaches only this run (CancelRun), and only a database
        // that still exists.
        auto subscription = requestSignal_.Subscribe([&cancel](const std::string& reason) {
            cancel.Cancel(reason, reason == kServiceStopping ? TCancelCause::Stop : TCancelCause::ClientGone);
        });
        std::optional<TPoolTimer> limit;
        if (limitMs_ > 0) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            limit.emplace(
                [database = database_.weak_from_this(), run, reason = TimeLimitReason(limitMs_)] {
                    if (auto held = database.lock()) held->StatementCancel().CancelRun(run, reason, TCancelCause::TimeLimit);
                },
                static_cast<std::int32_t>(std::max<std::int64_t>(1, remaining.count())), TTimerType::SingleShot);
        }
        cancel.ThrowIfCancelled();
        work();
    } catch (const dbaccess::EDatabaseError& error) {
        if (const auto cause = cancel.Cause()) {
            engine_events::StatementCancelled(*cause);
            cancel.ThrowIfCancelled(error.ConnectionLost() ? dbaccess::TDatabaseErrorCause::ConnectionLost
                                                          : dbaccess::TDatabaseErrorCause::Cancelled);
        }
        throw;
    }
}

}  // namespace quillon::remotedb
