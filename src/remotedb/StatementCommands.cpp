#include "remotedb/StatementCommands.h"

#include "common/Ascii.h"
#include "common/ScopeGuard.h"
#include "dbaccess/DatabaseError.h"
#include "protocol/Wire.h"
#include "remotedb/CustomRemoteDBModule.h"
#include "remotedb/ResultOutput.h"

namespace quillon::remotedb {

using http::TWebContext;

std::shared_ptr<TRemoteStatement> TStatementCommands::GetStatement(TRemoteDatabase& database, TWebContext& context,
                                                                   const TStatementBody* body) {
    std::shared_ptr<TRemoteStatement> statement;
    const std::string id = context.Request().Header(protocol::kStmtIdHeader);
    if (!id.empty()) statement = database.GetStatement(id);
    if (!body) return statement;

    if (statement) {
        statement->ChangeSql(body->Sql());
        return statement;
    }
    statement = database.CreateStatement();
    if (module_.BeforeStatement()) statement->SetBeforeStatement(module_.BeforeStatement());
    if (module_.AfterStatement()) statement->SetAfterStatement(module_.AfterStatement());
    // Nobody would release a statement this request never got hold of.
    ScopeGuard unregister([&] { database.RemoveStatement(statement->Id()); });
    statement->ChangeSql(body->Sql());
    unregister.Dismiss();
    return statement;
}

void TStatementCommands::ReleaseStatement(TRemoteDatabase& database, TWebContext&,
                                          TRemoteStatement& statement) noexcept {
    database.RemoveStatement(statement.Id());
}

void TStatementCommands::DoStatementExecute(TRemoteDatabase& database, TWebContext& context) {
    const bool batch =
        ascii::EqualsIgnoreCase(context.Request().Header("content-type"), protocol::kBatchParamsContentType);
    TStatementBody body(context.Request().Body(), batch);
    auto statement = GetStatement(database, context, &body);
    ScopeGuard release([&] { ReleaseStatement(database, context, *statement); });
    context.Response().SetStatusCode(200);
    const std::int32_t rowsAffected = batch ? statement->ExecuteBatch(body) : statement->Execute(body);
    context.Response().SetHeader(protocol::kRowsAffectedHeader, std::to_string(rowsAffected));
}

void TStatementCommands::DoRemoveStatement(TWebContext& context) {
    context.Response().SetStatusCode(200);
    auto database = module_.FindDatabase(context);
    if (!database || !module_.CheckDatabaseAccess(*database, context)) return;
    // Destroying a statement releases its driver statement on the database's connection.
    std::lock_guard serialized(database->CommandLock());
    if (auto statement = GetStatement(*database, context, nullptr)) database->RemoveStatement(statement->Id());
}

void TStatementCommands::DoStatementFields(TRemoteDatabase& database, TWebContext& context) {
    DoStatementQuery(database, context, protocol::kFieldsContentType, &TRemoteStatement::GetFields);
}

void TStatementCommands::DoStatementOpen(TRemoteDatabase& database, TWebContext& context) {
    DoStatementQuery(database, context, protocol::kDataContentType, &TRemoteStatement::GetData);
}

void TStatementCommands::DoStatementOpenFields(TRemoteDatabase& database, TWebContext& context) {
    DoStatementQuery(database, context, protocol::kDataFieldsContentType, &TRemoteStatement::GetFieldsData);
}

void TStatementCommands::DoStatementQuery(TRemoteDatabase& database, TWebContext& context, std::string_view contentType,
                                          TQueryOperation operation) {
    TStatementBody body(context.Request().Body(), false);
    auto statement = GetStatement(database, context, &body);
    ScopeGuard release([&] { ReleaseStatement(database, context, *statement); });
    context.Response().SetStatusCode(200);
    context.Response().SetContentType(contentType);
    TResultOutput output(context, module_.DeflateLevel(), module_.MaxBufferedAnswer());
    output.Send([&](TOutStream& stream) {
        try {
            ((*statement).*operation)(body, stream);
        } catch (const dbaccess::EDatabaseError& error) {
            // The error record says why, as the answer of a buffered request would.
            if (error.Cancelled()) database.StatementCancel().ThrowIfCancelled();
            throw;
        }
    });
}

}  // namespace quillon::remotedb
