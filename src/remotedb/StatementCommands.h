#pragma once
// The statement commands: "execute", "removestatement" and the data commands "fields", "open" and
// "openfields". Each request gets a statement of its own (or the one "remdb-stmt-id" names), runs
// one operation on it, and removes it when the handler ends, however it ends. Each runs with the
// database's command lock held (the module takes it; for all but "removestatement" within the
// statement's run, see TStatementRun).

#include "remotedb/CommandScope.h"

namespace quillon::remotedb::statement_commands {

void DoStatementExecute(TCommandScope& scope);
void DoStatementFields(TCommandScope& scope);
void DoStatementOpen(TCommandScope& scope);
void DoStatementOpenFields(TCommandScope& scope);
// Answers 200 whether or not the statement exists.
void DoRemoveStatement(TCommandScope& scope);

}  // namespace quillon::remotedb::statement_commands
