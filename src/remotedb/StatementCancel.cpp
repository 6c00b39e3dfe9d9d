#include "remotedb/StatementCancel.h"

#include "dbaccess/DatabaseError.h"

namespace quillon::remotedb {

std::uint64_t TStatementCancel::Start() {
    std::lock_guard lock(mutex_);
    running_ = true;
    reason_.clear();
    return ++run_;
}

void TStatementCancel::Finish() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    // No cancel reaches the connection any more (each runs under the lock, which Finish took).
    connection_.ResetCancel();
}

void TStatementCancel::Cancel(const std::string& reason, TCancelCause cause) {
    std::lock_guard lock(mutex_);
    CancelLocked(reason, cause);
}

void TStatementCancel::CancelRun(std::uint64_t run, const std::string& reason, TCancelCause cause) {
    std::lock_guard lock(mutex_);
    if (run == run_) CancelLocked(reason, cause);
}

void TStatementCancel::CancelLocked(const std::string& reason, TCancelCause cause) {
    if (!running_ || !reason_.empty()) return;
    reason_ = reason;
    cause_ = cause;
    connection_.CancelOperation();
}

void TStatementCancel::ThrowIfCancelled() const {
    std::string reason;
    {
        std::lock_guard lock(mutex_);
        reason = reason_;
    }
    if (reason.empty()) return;
    throw dbaccess::EDatabaseError("The statement was cancelled: " + reason,
                                   dbaccess::TDatabaseErrorCause::Cancelled);
}

std::optional<TCancelCause> TStatementCancel::Cause() const {
    std::lock_guard lock(mutex_);
    if (reason_.empty()) return std::nullopt;
    return cause_;
}

}  // namespace quillon::remotedb
