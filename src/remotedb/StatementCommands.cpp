// The statement commands of the module: finding or creating the request's statement, "execute",
// "removestatement", the three query commands, and the clean-up that ends every one of them.

#include "common/Ascii.h"
#include "http/WebModule.h"
#include "remotedb/RemoteDBModule.h"
#include "remotedb/RemoteStatement.h"

namespace quillon::remotedb {

using http::TWebContext;

namespace {

// Removes the request's statement from its database when the handler ends, however it ends.
class TReleaseOnExit {
public:
    explicit TReleaseOnExit(std::function<void()> release) : release_(std::move(release)) {}
    ~TReleaseOnExit() { release_(); }
    TReleaseOnExit(const TReleaseOnExit&) = delete;
    TReleaseOnExit& operator=(const TReleaseOnExit&) = delete;

private:
    std::function<void()> release_;
};

}  // namespace

std::shared_ptr<TRemoteStatement> TCustomRemoteDBModule::GetStatement(TRemoteDatabase& database,
                                                                      TWebContext& context, TBodyReader* body) {
    std::shared_ptr<TRemoteStatement> statement;
    const std::string id = context.Request().Header("remdb-stmt-id");
    if (!id.empty()) statement = database.GetStatement(id);
    if (!body) return statement;

    const std::string sql = ReadSqlText(*body);
    if (statement) {
        statement->ChangeSql(sql);
        return statement;
    }
    statement = database.CreateStatement();
    if (FBeforeStatement) statement->SetBeforeStatement(FBeforeStatement);
    if (FAfterStatement) statement->SetAfterStatement(FAfterStatement);
    try {
        statement->ChangeSql(sql);
    } catch (...) {
        // Nobody would release a statement this request never got hold of.
        database.RemoveStatement(statement->Id());
        throw;
    }
    return statement;
}

void TCustomRemoteDBModule::ReleaseStatement(TRemoteDatabase& database, TWebContext&,
                                             TRemoteStatement& statement) noexcept {
    database.RemoveStatement(statement.Id());
}

void TCustomRemoteDBModule::DoStatementExecute(TRemoteDatabase& database, TWebContext& context) {
    TBodyReader body(context.Request().Body());
    auto statement = GetStatement(database, context, &body);
    TReleaseOnExit release([&] { ReleaseStatement(database, context, *statement); });
    context.Response().SetStatusCode(200);
    const bool batch = ascii::EqualsIgnoreCase(context.Request().Header("content-type"), BatchParamsContentType);
    const std::int32_t rowsAffected = batch ? statement->ExecuteBatch(body) : statement->Execute(body);
    context.Response().SetHeader("remdb-rows-affected", std::to_string(rowsAffected));
}

void TCustomRemoteDBModule::DoRemoveStatement(TWebContext& context) {
    context.Response().SetStatusCode(200);
    auto database = FindDatabase(context);
    if (!database || !CheckDatabaseAccess(*database, context)) return;
    // Destroying a statement releases its driver statement on the database's connection.
    std::lock_guard serialized(database->CommandLock());
    if (auto statement = GetStatement(*database, context, nullptr)) database->RemoveStatement(statement->Id());
}

void TCustomRemoteDBModule::DoStatementFields(TRemoteDatabase& database, TWebContext& context) {
    DoStatementQuery(database, context, FieldsContentType, &TRemoteStatement::GetFields);
}

void TCustomRemoteDBModule::DoStatementOpen(TRemoteDatabase& database, TWebContext& context) {
    DoStatementQuery(database, context, DataContentType, &TRemoteStatement::GetData);
}

void TCustomRemoteDBModule::DoStatementOpenFields(TRemoteDatabase& database, TWebContext& context) {
    DoStatementQuery(database, context, DataFieldsContentType, &TRemoteStatement::GetFieldsData);
}

void TCustomRemoteDBModule::DoStatementQuery(TRemoteDatabase& database, TWebContext& context,
                                             const char* contentType,
                                             void (TRemoteStatement::*operation)(TBodyReader&, TOutStream&)) {
    TBodyReader body(context.Request().Body());
    auto statement = GetStatement(database, context, &body);
    TReleaseOnExit release([&] { ReleaseStatement(database, context, *statement); });
    context.Response().SetStatusCode(200);
    context.Response().SetContentType(contentType);
    SendStatementData(context, [&](TOutStream& stream) { ((*statement).*operation)(body, stream); });
}

}  // namespace quillon::remotedb
