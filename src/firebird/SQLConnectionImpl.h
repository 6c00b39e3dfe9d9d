#pragma once
// Private to the SQL layer: the state behind TSQLConnection that its queries use.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firebird/FirebirdApi.h"
#include "firebird/FirebirdStatementCache.h"
#include "firebird/SQLComponent.h"

namespace quillon::dbaccess {

class TSQLQuery;

// Descriptor of a transaction begun through TSQLConnection::BeginTransaction; a component so that
// a holder hears when the connection discards it.
class TDBXTransaction : public TComponent {
public:
    explicit TDBXTransaction(fb::Ref<Firebird::ITransaction> tx) : Tx(std::move(tx)) {}
    fb::Ref<Firebird::ITransaction> Tx;
};

struct TSQLConnectionImpl {
    fb::Ref<Firebird::IAttachment> Attachment;
    // Mirrors whether Attachment is set, for readers on other threads (the administration list
    // asks every connection while its own requests may be running).
    std::atomic<bool> Attached{false};
    // Declared after the attachment, so that its statements go before the attachment does.
    TStatementCache Statements;
    bool WideText = true;      // the connection character set is UTF8 (or UNICODE_FSS)
    unsigned TextCharSet = 4;  // character set id that parameter texts are sent in
    std::vector<std::unique_ptr<TDBXTransaction>> Transactions;  // open ones, oldest first
    std::vector<TSQLQuery*> Queries;                             // attached queries
    // Declared precision of NUMERIC/DECIMAL columns, keyed "relation\x1Ffield".
    std::map<std::string, int> Precisions;

    // Starts a transaction with the layer's parameters (read committed, record version, write,
    // waiting for locks up to the lock time-out).
    fb::Ref<Firebird::ITransaction> StartTransaction();
    // The newest transaction begun through the component, or nullptr (statements then commit
    // on their own).
    Firebird::ITransaction* CurrentTransaction() const noexcept;
    // The transaction a statement runs in: the current one, or else a new one that the statement
    // owns (stored in `own`) and commits when it ends.
    Firebird::ITransaction* TransactionForStatement(fb::Ref<Firebird::ITransaction>& own);
    // Closes every query that runs in `tx` (all open ones when nullptr): their cursors end with it.
    void CloseQueries(Firebird::ITransaction* tx) noexcept;
    // Before a DDL statement runs: idle prepared statements (of every connection) hold the tables
    // it may drop and describe the old schema, and so may remembered precisions.
    void SchemaChanging() noexcept;
};

}  // namespace quillon::dbaccess
