/*
 * Implements the driver interfaces over the owned connection. Each statement gets its own new
 * query, which holds only a plain pointer to that connection, while a transaction adapter wraps
 * what the connection itself begins.
 */
#include "firebird/FirebirdConnectionAdapter.h"

#include "firebird/FirebirdQuery.h"
#include "firebird/FirebirdStatementAdapter.h"
#include "firebird/FirebirdTransactionAdapter.h"

namespace quillon::firebird {

using namespace dbaccess;

TFirebirdConnectionAdapter::TFirebirdConnectionAdapter(std::unique_ptr<TFirebirdConnection> connection,
                                                       std::string sqlDialect)
    : FSqlDialect(std::move(sqlDialect)), FConnection(std::move(connection)) {}

IPtr<IDBStatement> TFirebirdConnectionAdapter::CreateStatement() {
    return MakeInterfaced<TFirebirdStatementAdapter, IDBStatement>(
        std::make_unique<TFirebirdQuery>(FConnection.get()));
}

IPtr<IDBTransaction> TFirebirdConnectionAdapter::BeginTransaction() {
    // Attaching comes first so that the check and the begin run on an attached connection. The
    // result may be an empty pointer, which callers have to test.
    FConnection->Attach();
    if (FConnection->InTransaction()) return {};
    return MakeInterfaced<TFirebirdTransactionAdapter, IDBTransaction>(FConnection->BeginTransaction());
}

std::string TFirebirdConnectionAdapter::SqlDialect() {
    return FSqlDialect.empty() ? std::string(TFirebirdConnection::kDriverName) : FSqlDialect;
}

}  // namespace quillon::firebird
