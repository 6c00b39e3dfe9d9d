/*
 * Commit and Rollback both go through End, and FEnding lets at most one of them reach the
 * connection. The client's transaction is held weakly, so this object does not keep it alive.
 */
#include "firebird/FirebirdTransactionAdapter.h"

#include "common/Exception.h"
#include "common/ErrorCodes.h"

namespace quillon::firebird {

TFirebirdTransactionAdapter::TFirebirdTransactionAdapter(std::weak_ptr<TClientTransaction> transaction)
    : FDBXTransaction(std::move(transaction)), FEnding(true) {}

void TFirebirdTransactionAdapter::End(bool commit) {
    if (!FEnding) return;
    std::shared_ptr<TClientTransaction> transaction = FDBXTransaction.lock();
    // FEnding stays true on this path, so a repeated Commit raises the error again.
    if (!transaction) {
        if (commit)
            throw Exception("The transaction was rolled back when its connection closed", "EDatabaseError",
                            error_code::kConnectionLost);
        return;
    }
    // Ended whether or not this succeeds: the connection is out of the transaction either way.
    FEnding = false;
    transaction->Connection.EndTransaction(commit);
}

void TFirebirdTransactionAdapter::Commit() { End(true); }

void TFirebirdTransactionAdapter::Rollback() { End(false); }

}  // namespace quillon::firebird
