/*
 * Joins the connection's current transaction or starts one, and ends only what it started. tx_ is
 * the pointer handed out, while own_ is set only for a started transaction, so with own_ empty
 * Commit and Rollback merely clear the guard.
 */
#include "firebird/StatementTransaction.h"

#include <utility>

#include "firebird/FirebirdConnection.h"

namespace quillon::firebird {

TStatementTransaction::TStatementTransaction(TFirebirdConnection& connection, bool readOnly)
    : tx_(connection.CurrentTransaction()) {
    if (tx_) return;
    own_ = connection.StartTransaction(readOnly);
    tx_ = own_.get();
    readOnly_ = readOnly;
}

TStatementTransaction::TStatementTransaction(TStatementTransaction&& other) noexcept
    : tx_(std::exchange(other.tx_, nullptr)),
      own_(std::move(other.own_)),
      readOnly_(std::exchange(other.readOnly_, false)) {}

TStatementTransaction& TStatementTransaction::operator=(TStatementTransaction&& other) noexcept {
    if (this != &other) {
        // Ends a transaction this guard still owns before its reference is overwritten.
        Rollback();
        tx_ = std::exchange(other.tx_, nullptr);
        own_ = std::move(other.own_);
        readOnly_ = std::exchange(other.readOnly_, false);
    }
    return *this;
}

void TStatementTransaction::Commit() {
    tx_ = nullptr;
    readOnly_ = false;
    if (!own_) return;
    try {
        fb::Status status;
        own_->commit(&status);
        // A successful commit already released the interface, so the reference is forgotten, not
        // released again.
        own_.Forget();
    } catch (const Firebird::FbException& e) {
        // Forget was not reached, so own_ still holds the transaction for Rollback to end.
        Rollback();
        fb::RaiseFromStatus(e.getStatus());
    }
}

void TStatementTransaction::Rollback() noexcept {
    tx_ = nullptr;
    readOnly_ = false;
    if (!own_) return;
    try {
        fb::Status status;
        own_->rollback(&status);
        own_.Forget();
    } catch (const Firebird::FbException&) {
        own_.Reset();
    }
}

}  // namespace quillon::firebird
