#pragma once
// TStatementTransaction: the transaction one statement runs in. That is the client's transaction
// when the connection has one open; otherwise a transaction of the statement's own (autocommit),
// which Commit commits and which is rolled back when the guard goes without a commit, so a failed
// statement leaves nothing behind. A statement that only reads may ask for its own transaction to
// be read-only.

#include "firebird/FirebirdApi.h"

namespace quillon::firebird {

class TFirebirdConnection;

class TStatementTransaction {
public:
    TStatementTransaction() = default;
    // Raises the layer's error when the connection cannot start a transaction.
    explicit TStatementTransaction(TFirebirdConnection& connection, bool readOnly = false);
    TStatementTransaction(TStatementTransaction&& other) noexcept;
    TStatementTransaction& operator=(TStatementTransaction&& other) noexcept;
    ~TStatementTransaction() { Rollback(); }

    Firebird::ITransaction* Get() const noexcept { return tx_; }
    explicit operator bool() const noexcept { return tx_ != nullptr; }
    // A read-only transaction of the statement's own (never the client's).
    bool ReadOnly() const noexcept { return readOnly_; }

    // Commits the statement's own transaction (nothing for the client's); when that fails it is
    // rolled back and the error raised. The guard is empty afterwards either way.
    void Commit();
    // Rolls back the statement's own transaction, if any; the guard is empty afterwards.
    void Rollback() noexcept;

private:
    Firebird::ITransaction* tx_ = nullptr;
    fb::Ref<Firebird::ITransaction> own_;
    bool readOnly_ = false;
};

}  // namespace quillon::firebird
