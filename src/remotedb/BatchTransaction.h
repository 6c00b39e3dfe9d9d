#pragma once
// Where a batch's rows run: outside a client transaction in a transaction of the batch's own (one
// commit after the last row instead of one per row, with the result a client sees unchanged from
// rows that each committed on their own); inside one under a savepoint, so that a batch that is
// cancelled or loses its connection leaves nothing of itself in the client's transaction.

#include <cstdint>
#include <functional>

#include "common/Exception.h"
#include "dbaccess/DBIntf.h"

namespace quillon::remotedb {

// A row's failure after which the rows before it were rolled back too (their commit failed).
class EBatchRolledBack : public Exception {
public:
    using Exception::Exception;
};

// Runs `runRows` in a transaction of its own on `connection` and commits it after the last row.
// When a row fails, the rows before it are committed (the database undoes the failing statement
// by itself) and then the row's error is raised. Only when that commit fails too are the earlier
// rows lost: the transaction is rolled back and the error (EBatchRolledBack) names the row's
// failure first, then the commit's. A connection that yields no transaction runs the rows in their own autocommit.
std::int64_t RunInOwnTransaction(dbaccess::IDBConnection& connection, const std::function<std::int64_t()>& runRows);

// Runs `runRows` inside the connection's open transaction under a savepoint. A row that fails
// with an ordinary error keeps the rows before it in the transaction (the database undoes the
// failing statement by itself); a cancelled batch is undone to the savepoint, and the transaction
// stays open. A lost connection has nothing left to undo.
std::int64_t RunUnderSavepoint(dbaccess::IDBConnection& connection, const std::function<std::int64_t()>& runRows);

}  // namespace quillon::remotedb
