#pragma once
// The transaction an autocommit batch runs in: one commit after the last row instead of one per
// row, with the result a client sees unchanged from rows that each committed on their own.

#include <cstdint>
#include <functional>

#include "dbaccess/DBIntf.h"

namespace quillon::remotedb {

// Runs `runRows` in a transaction of its own on `connection` and commits it after the last row.
// When a row fails, the rows before it are committed (the database undoes the failing statement
// by itself) and then the row's error is raised. Only when that commit fails too are the earlier
// rows lost: the transaction is rolled back and the error names the row's failure first, then the
// commit's. A connection that yields no transaction runs the rows in their own autocommit.
std::int64_t RunInOwnTransaction(dbaccess::IDBConnection& connection, const std::function<std::int64_t()>& runRows);

}  // namespace quillon::remotedb
