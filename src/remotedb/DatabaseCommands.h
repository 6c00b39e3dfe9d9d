#pragma once
// The commands that act on a remote database as a whole: "begin", "commit", "rollback" and
// "config". Each runs with the database's command lock held (the module takes it).

#include "remotedb/CommandScope.h"

namespace quillon::remotedb::database_commands {

void DoBeginTransaction(TCommandScope& scope);
void DoCommit(TCommandScope& scope);
void DoRollback(TCommandScope& scope);
void DoConfig(TCommandScope& scope);

}  // namespace quillon::remotedb::database_commands
