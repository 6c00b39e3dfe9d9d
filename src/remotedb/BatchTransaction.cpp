#include "remotedb/BatchTransaction.h"

#include <exception>
#include <string>

#include "common/Exception.h"
#include "dbaccess/DatabaseError.h"

namespace quillon::remotedb {

using dbaccess::IDBTransaction;
using dbaccess::IPtr;

namespace {

// Ends the transaction exactly once: Commit, or a rollback when it is left without a successful
// commit (a failed commit included), so the connection is never left inside it.
class TOwnTransaction {
public:
    explicit TOwnTransaction(IPtr<IDBTransaction> transaction) : transaction_(std::move(transaction)) {}
    ~TOwnTransaction() {
        if (!transaction_) return;
        try {
            transaction_->Rollback();
        } catch (...) {
            // The error that brought us here is the one to answer.
        }
    }
    TOwnTransaction(const TOwnTransaction&) = delete;
    TOwnTransaction& operator=(const TOwnTransaction&) = delete;

    explicit operator bool() const noexcept { return static_cast<bool>(transaction_); }
    void Commit() {
        transaction_->Commit();
        transaction_.Reset();
    }

private:
    IPtr<IDBTransaction> transaction_;
};

// Called while the row's error is being handled: commits the rows before it and raises that error
// again, or, when the commit fails too, an error that names both.
[[noreturn]] void CommitRowsBefore(TOwnTransaction& transaction, const std::exception& rowError) {
    try {
        transaction.Commit();
    } catch (const std::exception& commitError) {
        throw Exception(std::string(rowError.what()) +
                            " (the rows before it were rolled back because their commit failed: " +
                            commitError.what() + ")",
                        KindNameOf(rowError));
    }
    throw;
}

}  // namespace

std::int64_t RunInOwnTransaction(dbaccess::IDBConnection& connection, const std::function<std::int64_t()>& runRows) {
    TOwnTransaction transaction(connection.BeginTransaction());
    if (!transaction) return runRows();
    std::int64_t total = 0;
    try {
        total = runRows();
    } catch (const dbaccess::EDatabaseError& rowError) {
        // A cancelled batch keeps none of its rows; a lost connection has nothing left to commit.
        if (rowError.Cancelled() || rowError.ConnectionLost()) throw;
        CommitRowsBefore(transaction, rowError);
    } catch (const std::exception& rowError) {
        CommitRowsBefore(transaction, rowError);
    }
    transaction.Commit();
    return total;
}

}  // namespace quillon::remotedb
