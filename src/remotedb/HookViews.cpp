/*
 * Implements the hook views as thin forwards to the database or statement they refer to. The
 * statement view also leads to its database, and its operation decides whether a dataset is
 * offered.
 */
#include "remotedb/HookViews.h"

#include "remotedb/RemoteDatabase.h"
#include "remotedb/RemoteStatement.h"

namespace quillon::remotedb {

std::string TDatabaseInfo::GetId() { return FDB.Id(); }

std::chrono::system_clock::time_point TDatabaseInfo::GetLastAccessed() { return FDB.LastAccessed(); }

std::string TDatabaseInfo::GetClientID() { return FDB.ClientID(); }

std::string TDatabaseInfo::GetClientIP() { return FDB.ClientIP(); }

dbaccess::IPtr<dbaccess::IDBConnection> TDatabaseInfo::GetConnection() { return FDB.Connection(); }

dbaccess::IPtr<IDatabaseInfo> TStatementInfo::GetDatabase() {
    // Each call makes a new view, so comparing two returned pointers does not tell whether the
    // database is the same.
    return dbaccess::MakeInterfaced<TDatabaseInfo, IDatabaseInfo>(FStatement.Database());
}

std::string TStatementInfo::GetSql() { return FStatement.LastSQL(); }

dbaccess::TDBDataset* TStatementInfo::GetDataset() {
    // Hooks must check for null before using the dataset.
    if (FOperation == TStatementOperation::Execute) return nullptr;
    return &FStatement.Dataset();
}

dbaccess::TDBParamList& TStatementInfo::GetParams() { return FStatement.Params(); }

}  // namespace quillon::remotedb
