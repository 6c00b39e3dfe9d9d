/*
 * Carries one statement run from Start to Finish and lets other threads cancel it in between. The
 * first cancel stores its reason and cause, passes the cancel to the connection and arms two
 * single-shot timers that may abort that connection later. The request learns of it through
 * ThrowIfCancelled, which turns the stored reason into the error. mutex_ guards the run's own
 * state, while a shared TGiveUp with a mutex of its own links the run to its timers.
 */
#include "remotedb/StatementCancel.h"

#include "common/ErrorCodes.h"
#include "dbaccess/DatabaseError.h"
#include "remotedb/EngineEvents.h"

namespace quillon::remotedb {

namespace {

const char* CodeOf(TCancelCause cause) {
    switch (cause) {
    case TCancelCause::TimeLimit: return error_code::kCancelledTimeLimit;
    case TCancelCause::ClientGone: return error_code::kCancelledClient;
    case TCancelCause::Administrator: return error_code::kCancelledAdministrator;
    case TCancelCause::Stop: return error_code::kCancelledStopping;
    }
    // Reached only by a value that matches no enumerator; without a default label a compiler can
    // still warn about a missing case.
    return error_code::kInternal;
}

std::int32_t Milliseconds(std::chrono::seconds after) {
    return static_cast<std::int32_t>(std::chrono::milliseconds(after).count());
}

}  // namespace

std::uint64_t TStatementCancel::Start() {
    TMutexLock lock(mutex_);
    running_ = true;
    reason_.clear();
    giveUp_.reset();
    return ++run_;
}

// Takes the timers out under mutex_ but destroys them only on return, when neither mutex is held.
// The reason, the cause and giveUp_ stay, so ThrowIfCancelled and Cause still answer until the
// next Start.
void TStatementCancel::Finish() {
    std::shared_ptr<TGiveUp> giveUp;
    std::unique_ptr<TPoolTimer> giveUpCall, giveUpRun;
    {
        TMutexLock lock(mutex_);
        running_ = false;
        giveUp = giveUp_;
        giveUpCall = std::move(giveUpCall_);
        giveUpRun = std::move(giveUpRun_);
    }
    if (giveUp) {
        // An expiry under way either gave up before this or finds the run over.
        TMutexLock lock(giveUp->Mutex);
        giveUp->Running = false;
    }
    // No cancel reaches the connection any more (each runs under the lock, which Finish took).
    connection_.ResetCancel();
}

void TStatementCancel::Cancel(const std::string& reason, TCancelCause cause) {
    TMutexLock lock(mutex_);
    CancelLocked(reason, cause);
}

void TStatementCancel::CancelRun(std::uint64_t run, const std::string& reason, TCancelCause cause) {
    TMutexLock lock(mutex_);
    // Once run 6 has started, a late cancel for run 5 does not match and is dropped; between the
    // two runs the number still matches, and running_ stops it instead.
    if (run == run_) CancelLocked(reason, cause);
}

void TStatementCancel::CancelLocked(const std::string& reason, TCancelCause cause) {
    // An empty reason_ means not cancelled, so callers must pass a non-empty text.
    if (!running_ || !reason_.empty()) return;
    reason_ = reason;
    cause_ = cause;
    connection_.CancelOperation();
    giveUp_ = std::make_shared<TGiveUp>();
    // The expiries hold the connection and the run's shared state, never this object.
    const auto expiry = [connection = dbaccess::IPtr<dbaccess::IDBConnection>(&connection_), giveUp = giveUp_](bool wholeRun) {
        TMutexLock lock(giveUp->Mutex);
        // Whichever expiry gives the connection up first settles it, so the event is raised once;
        // if the earlier one gets false, the later one still tries.
        if (!giveUp->Running || giveUp->GivenUp) return;
        // Under the lock: the call that the give-up ends returns to a request that then sees it.
        giveUp->GivenUp = wholeRun ? connection->Abort() : connection->AbortIfCancelIgnored();
        if (giveUp->GivenUp) engine_events::AttachmentAbandoned();
    };
    giveUpCall_ = std::make_unique<TPoolTimer>([expiry] { expiry(false); }, Milliseconds(kGiveUpCallAfter),
                                               TTimerType::SingleShot);
    giveUpRun_ = std::make_unique<TPoolTimer>([expiry] { expiry(true); }, Milliseconds(kGiveUpRunAfter),
                                              TTimerType::SingleShot);
}

void TStatementCancel::ThrowIfCancelled(dbaccess::TDatabaseErrorCause cause) const {
    std::string reason;
    TCancelCause cancelCause = TCancelCause::TimeLimit;
    std::shared_ptr<TGiveUp> giveUp;
    {
        TMutexLock lock(mutex_);
        reason = reason_;
        cancelCause = cause_;
        giveUp = giveUp_;
    }
    if (reason.empty()) return;
    // A call that the give-up ended may return with the cancellation's own error.
    bool givenUp = false;
    if (giveUp) {
        TMutexLock lock(giveUp->Mutex);
        givenUp = giveUp->GivenUp;
    }
    // A lost connection outranks the cancel's own cause: a time limit then reports
    // kConnectionLost, not kCancelledTimeLimit.
    if (cause == dbaccess::TDatabaseErrorCause::ConnectionLost || givenUp)
        throw dbaccess::EDatabaseError("The statement was cancelled: " + reason + " (its database connection was lost)",
                                       dbaccess::TDatabaseErrorCause::ConnectionLost, error_code::kConnectionLost);
    throw dbaccess::EDatabaseError("The statement was cancelled: " + reason, dbaccess::TDatabaseErrorCause::Cancelled,
                                   CodeOf(cancelCause));
}

std::optional<TCancelCause> TStatementCancel::Cause() const {
    TMutexLock lock(mutex_);
    if (reason_.empty()) return std::nullopt;
    return cause_;
}

}  // namespace quillon::remotedb
