#pragma once
// TStatementCommands: the module's statement commands: "execute", "removestatement" and the data
// commands "fields", "open" and "openfields". Each request gets a statement of its own (or the one
// "remdb-stmt-id" names), runs one operation on it, and removes it when the handler ends, however
// it ends.

#include <memory>
#include <string>

#include "http/WebContext.h"
#include "remotedb/RemoteDatabase.h"
#include "remotedb/RemoteStatement.h"

namespace quillon::remotedb {

class TCustomRemoteDBModule;


class TStatementCommands {
public:
    explicit TStatementCommands(TCustomRemoteDBModule& module) : module_(module) {}

    // The caller holds the database's CommandLock().
    void DoStatementExecute(TRemoteDatabase& database, http::TWebContext& context);
    void DoStatementFields(TRemoteDatabase& database, http::TWebContext& context);
    void DoStatementOpen(TRemoteDatabase& database, http::TWebContext& context);
    void DoStatementOpenFields(TRemoteDatabase& database, http::TWebContext& context);
    // Resolves the database itself and answers 200 whether or not it or the statement exists.
    void DoRemoveStatement(http::TWebContext& context);

private:
    using TQueryOperation = void (TRemoteStatement::*)(TStatementBody&, TOutStream&);

    // The statement "remdb-stmt-id" names, else (when there is a body) a new one; either way it
    // gets the body's SQL text. Without a body only the lookup runs.
    std::shared_ptr<TRemoteStatement> GetStatement(TRemoteDatabase& database, http::TWebContext& context,
                                                   const TStatementBody* body);
    void ReleaseStatement(TRemoteDatabase& database, http::TWebContext& context,
                          TRemoteStatement& statement) noexcept;
    void DoStatementQuery(TRemoteDatabase& database, http::TWebContext& context, std::string_view contentType,
                          TQueryOperation operation);

    TCustomRemoteDBModule& module_;
};

}  // namespace quillon::remotedb
