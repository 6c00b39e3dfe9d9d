#include "remotedb/BatchTransaction.h"

#include <exception>
#include <string>

#include "common/Exception.h"
#include "dbaccess/DatabaseError.h"
#include "remotedb/ErrorAnswer.h"

namespace quillon::remotedb {

using dbaccess::IDBTransaction;
using dbaccess::IPtr;

namespace {

// While it lives, nothing cancels the connection's calls: an undo or rollback that a cancellation
// cut short would leave the transaction in a state nobody can vouch for. A client that went away
// fires its cancellation again and again meanwhile; those are dropped, the statement is cancelled
// already.
class TUncancellable {
public:
    explicit TUncancellable(dbaccess::IDBConnection& connection) : connection_(connection) {
        connection_.SetCancellable(false);
    }
    ~TUncancellable() { connection_.SetCancellable(true); }
    TUncancellable(const TUncancellable&) = delete;
    TUncancellable& operator=(const TUncancellable&) = delete;

private:
    dbaccess::IDBConnection& connection_;
};

// Ends the transaction exactly once: Commit, or a rollback when it is left without a successful
// commit (a failed commit included), so the connection is never left inside it.
class TOwnTransaction {
public:
    explicit TOwnTransaction(IPtr<IDBTransaction> transaction) : transaction_(std::move(transaction)) {}
    ~TOwnTransaction() {
        if (transaction_) Rollback();
    }
    TOwnTransaction(const TOwnTransaction&) = delete;
    TOwnTransaction& operator=(const TOwnTransaction&) = delete;

    explicit operator bool() const noexcept { return static_cast<bool>(transaction_); }
    void Commit() {
        transaction_->Commit();
        transaction_.Reset();
    }
    // Rolls back now. An error of the rollback is not the one to answer: the error that brought
    // us here is.
    void Rollback() noexcept {
        try {
            transaction_->Rollback();
        } catch (...) {
        }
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
        throw EBatchRolledBack(std::string(rowError.what()) +
                            " (the rows before it were rolled back because their commit failed: " +
                            commitError.what() + ")",
                        KindNameOf(rowError), ErrorCodeOf(rowError));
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
        if (rowError.ConnectionLost()) throw;
        if (rowError.Cancelled()) {
            // The rollback must not be cancelled in its turn.
            TUncancellable uncancellable(connection);
            transaction.Rollback();
            throw;
        }
        CommitRowsBefore(transaction, rowError);
    } catch (const std::exception& rowError) {
        CommitRowsBefore(transaction, rowError);
    }
    transaction.Commit();
    return total;
}

std::int64_t RunUnderSavepoint(dbaccess::IDBConnection& connection, const std::function<std::int64_t()>& runRows) {
    const auto run = [&connection](const char* sql) {
        auto statement = connection.CreateStatement();
        statement->SetSQLCommand(sql);
        statement->Execute();
    };
    run("SAVEPOINT QUILLON_BATCH");
    try {
        std::int64_t total = 0;
        try {
            total = runRows();
        } catch (const dbaccess::EDatabaseError& rowError) {
            if (rowError.Cancelled() || rowError.ConnectionLost()) throw;
            run("RELEASE SAVEPOINT QUILLON_BATCH ONLY");
            throw;
        } catch (const std::exception&) {
            run("RELEASE SAVEPOINT QUILLON_BATCH ONLY");
            throw;
        }
        // A cancel that comes now still undoes the batch: its client is told it was cancelled.
        run("RELEASE SAVEPOINT QUILLON_BATCH ONLY");
        return total;
    } catch (const dbaccess::EDatabaseError& error) {
        if (!error.Cancelled()) throw;
        // The undo must not be cancelled in its turn. When it fails, the connection is in a state
        // nobody can vouch for: the error says it is lost, and the remote database goes.
        TUncancellable uncancellable(connection);
        try {
            run("ROLLBACK TO SAVEPOINT QUILLON_BATCH");
            run("RELEASE SAVEPOINT QUILLON_BATCH ONLY");
        } catch (const std::exception& undoError) {
            throw dbaccess::EDatabaseError(std::string(error.what()) + " (the batch could not be undone: " +
                                               undoError.what() + ")",
                                           dbaccess::TDatabaseErrorCause::ConnectionLost);
        }
        throw;
    }
}

}  // namespace quillon::remotedb
