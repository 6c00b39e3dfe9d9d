#pragma once
// TDatabaseCommands: the module's commands that act on a remote database as a whole: creation
// (the empty path), "removedb", "begin", "commit", "rollback" and "config".

#include "http/WebContext.h"
#include "remotedb/RemoteDatabase.h"

namespace quillon::remotedb {

class TCustomRemoteDBModule;

class TDatabaseCommands {
public:
    explicit TDatabaseCommands(TCustomRemoteDBModule& module) : module_(module) {}

    void DoNewDB(http::TWebContext& context);
    // Resolves the database itself; answers 200 whether or not it exists.
    void DoRemoveDB(http::TWebContext& context);
    // The caller holds the database's CommandLock().
    void DoBeginTransaction(TRemoteDatabase& database, http::TWebContext& context);
    void DoCommit(TRemoteDatabase& database, http::TWebContext& context);
    void DoRollback(TRemoteDatabase& database, http::TWebContext& context);
    void DoConfig(TRemoteDatabase& database, http::TWebContext& context);

private:
    TCustomRemoteDBModule& module_;
};

}  // namespace quillon::remotedb
