#pragma once
// The commands that act on a remote database as a whole: "begin", "commit", "rollback" and
// "config". Each runs with the database's command lock held (the module takes it).

#include "remotedb/CommandScope.h"

namespace quillon::remotedb::database_commands {

void DoBeginTransaction(TCommandScope& scope) REQUIRES(scope.Database.CommandLock());
void DoCommit(TCommandScope& scope) REQUIRES(scope.Database.CommandLock());
void DoRollback(TCommandScope& scope) REQUIRES(scope.Database.CommandLock());
void DoConfig(TCommandScope& scope);

}  // namespace quillon::remotedb::database_commands
