#include "remotedb/StatementCommands.h"

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "common/Ascii.h"
#include "common/ScopeGuard.h"
#include "dbaccess/DatabaseError.h"
#include "protocol/Wire.h"
#include "remotedb/BatchTransaction.h"
#include "remotedb/RemoteStatement.h"
#include "remotedb/ResultOutput.h"

namespace quillon::remotedb::statement_commands {

namespace {

using TQueryOperation = void (TRemoteStatement::*)(TStatementBody&, TOutStream&);

// The statement "remdb-stmt-id" names, else (when there is a body) a new one; either way it gets
// the body's SQL text. Without a body only the lookup runs.
std::shared_ptr<TRemoteStatement> GetStatement(TCommandScope& scope, const TStatementBody* body) {
    TRemoteDatabase& database = scope.Database;
    std::shared_ptr<TRemoteStatement> statement;
    const std::string id = scope.Context.Request().Header(protocol::kStmtIdHeader);
    if (!id.empty()) statement = database.GetStatement(id);
    if (!body) return statement;

    if (statement) {
        statement->ChangeSql(body->Sql());
        return statement;
    }
    statement = database.CreateStatement();
    if (scope.Settings.BeforeStatement) statement->SetBeforeStatement(scope.Settings.BeforeStatement);
    if (scope.Settings.AfterStatement) statement->SetAfterStatement(scope.Settings.AfterStatement);
    // Nobody would release a statement this request never got hold of.
    ScopeGuard unregister([&] { database.RemoveStatement(statement->Id()); });
    statement->ChangeSql(body->Sql());
    unregister.Dismiss();
    return statement;
}

// The row a batch failed at, and the rows affected that stay: those of the rows before it, unless
// the batch was cancelled, lost its connection or could not commit them.
void DescribeBatchFailure(http::TWebResponse& response, const TRemoteStatement::TBatchFailure& failure,
                          const std::exception& error) {
    const auto* database = dynamic_cast<const dbaccess::EDatabaseError*>(&error);
    const bool kept = !dynamic_cast<const EBatchRolledBack*>(&error) &&
                      !(database && (database->Cancelled() || database->ConnectionLost()));
    response.SetLastingHeader(protocol::kFailedRowHeader, std::to_string(failure.Row));
    response.SetLastingHeader(protocol::kRowsAffectedHeader, std::to_string(kept ? failure.RowsBefore : 0));
}

void ReleaseStatement(TCommandScope& scope, TRemoteStatement& statement) noexcept {
    scope.Database.RemoveStatement(statement.Id());
}

void Query(TCommandScope& scope, std::string_view contentType, TQueryOperation operation) {
    auto& context = scope.Context;
    TStatementBody body(context.Request().Body(), false);
    auto statement = GetStatement(scope, &body);
    ScopeGuard release([&] { ReleaseStatement(scope, *statement); });
    context.Response().SetStatusCode(200);
    context.Response().SetContentType(contentType);
    TResultOutput output(context, scope.Settings.DeflateLevel, scope.Settings.MaxBufferedAnswer);
    output.Send([&](TOutStream& stream) {
        try {
            ((*statement).*operation)(body, stream);
        } catch (const dbaccess::EDatabaseError& error) {
            // The error record says why, as the answer of a buffered request would.
            if (error.Cancelled()) scope.Database.StatementCancel().ThrowIfCancelled();
            throw;
        }
    });
}

}  // namespace

void DoStatementExecute(TCommandScope& scope) {
    auto& context = scope.Context;
    const bool batch =
        ascii::EqualsIgnoreCase(context.Request().Header("content-type"), protocol::kBatchParamsContentType);
    TStatementBody body(context.Request().Body(), batch);
    auto statement = GetStatement(scope, &body);
    ScopeGuard release([&] { ReleaseStatement(scope, *statement); });
    context.Response().SetStatusCode(200);
    std::int32_t rowsAffected = 0;
    try {
        rowsAffected = batch ? statement->ExecuteBatch(body) : statement->Execute(body);
    } catch (const std::exception& error) {
        if (const auto& failure = statement->BatchFailure()) DescribeBatchFailure(context.Response(), *failure, error);
        throw;
    }
    context.Response().SetHeader(protocol::kRowsAffectedHeader, std::to_string(rowsAffected));
}

void DoRemoveStatement(TCommandScope& scope) {
    scope.Context.Response().SetStatusCode(200);
    // Destroying a statement releases its driver statement on the database's connection.
    if (auto statement = GetStatement(scope, nullptr)) scope.Database.RemoveStatement(statement->Id());
}

void DoStatementFields(TCommandScope& scope) { Query(scope, protocol::kFieldsContentType, &TRemoteStatement::GetFields); }

void DoStatementOpen(TCommandScope& scope) { Query(scope, protocol::kDataContentType, &TRemoteStatement::GetData); }

void DoStatementOpenFields(TCommandScope& scope) {
    Query(scope, protocol::kDataFieldsContentType, &TRemoteStatement::GetFieldsData);
}

}  // namespace quillon::remotedb::statement_commands
