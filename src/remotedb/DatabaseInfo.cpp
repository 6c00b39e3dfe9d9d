/*
 * Answers every getter from the referenced database and stores nothing in the view, so two calls
 * within one hook can return different last-access times.
 */
#include "remotedb/DatabaseInfo.h"

#include "remotedb/RemoteDatabase.h"

namespace quillon::remotedb {

std::string TDatabaseInfo::GetId() { return FDB.Id(); }

std::chrono::system_clock::time_point TDatabaseInfo::GetLastAccessed() { return FDB.LastAccessed(); }

std::string TDatabaseInfo::GetClientID() { return FDB.ClientID(); }

std::string TDatabaseInfo::GetClientIP() { return FDB.ClientIP(); }

dbaccess::IPtr<dbaccess::IDBConnection> TDatabaseInfo::GetConnection() { return FDB.Connection(); }

}  // namespace quillon::remotedb
