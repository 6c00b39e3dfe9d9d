#include "firebird/FirebirdTransactionAdapter.h"

#include "common/Exception.h"

namespace quillon::firebird {

TFirebirdTransactionAdapter::TFirebirdTransactionAdapter(std::weak_ptr<TClientTransaction> transaction)
    : FDBXTransaction(std::move(transaction)), ending_(!FDBXTransaction.expired()) {}

void TFirebirdTransactionAdapter::End(bool commit) {
    if (!ending_) return;
    std::shared_ptr<TClientTransaction> transaction = FDBXTransaction.lock();
    if (!transaction) {
        if (commit)
            throw Exception("The transaction was rolled back when its connection closed", "EDatabaseError");
        return;
    }
    transaction->Connection.EndTransaction(commit);
    ending_ = false;
}

void TFirebirdTransactionAdapter::Commit() { End(true); }

void TFirebirdTransactionAdapter::Rollback() { End(false); }

}  // namespace quillon::firebird
