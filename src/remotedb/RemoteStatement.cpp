#include "remotedb/RemoteStatement.h"

#include <memory>
#include <vector>

#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "common/ScopeGuard.h"
#include "dbaccess/DatabaseError.h"
#include "dbaccess/Guid.h"
#include "protocol/Wire.h"
#include "remotedb/BatchTransaction.h"
#include "remotedb/DataWriter.h"
#include "remotedb/RemoteDatabase.h"

namespace quillon::remotedb {

using dbaccess::TDBParam;

namespace {

// The operation's own outcome (rows written, or its error) is what the client gets, not a failure
// to close the dataset after it.
void CloseQuietly(dbaccess::TDBDataset& dataset) noexcept {
    try {
        dataset.Close();
    } catch (...) {
    }
}

std::vector<const TDBParam*> ParamPointers(const dbaccess::TDBParamList& params) {
    std::vector<const TDBParam*> pointers;
    pointers.reserve(params.size());
    for (const auto& param : params) pointers.push_back(param.get());
    return pointers;
}

}  // namespace

TRemoteStatement::TRemoteStatement(TRemoteDatabase& DB,
                                   dbaccess::IPtr<dbaccess::IDBDatasetStatement> ADBStatement)
    : FId(dbaccess::NewGuidString()), FDBStatement(std::move(ADBStatement)), FDB(DB) {}

void TRemoteStatement::ChangeSql(const std::string& Sql) {
    if (Sql == FLastSQL) return;
    FDBStatement->SetSQLCommand(Sql);
    FLastSQL = Sql;
}

void TRemoteStatement::CheckConnected() {
    if (!FDB.Connection()->IsConnected())
        throw Exception("Connect call required before Execute", "Exception", error_code::kDatabaseUnavailable);
}

void TRemoteStatement::ReadParams(TStatementBody& Params) {
    FDBParams.clear();
    FDBParams = Params.TakeParams();
}

void TRemoteStatement::LoadParams(TStatementBody& Params) {
    ReadParams(Params);
    FDBStatement->SetParams(ParamPointers(FDBParams));
}

void TRemoteStatement::DoBeforeStatement(TStatementOperation Operation) {
    if (FBeforeStatement)
        FBeforeStatement(dbaccess::MakeInterfaced<TStatementInfo, IStatementInfo>(*this, Operation));
}

void TRemoteStatement::DoAfterStatement(TStatementOperation Operation) {
    if (FAfterStatement)
        FAfterStatement(dbaccess::MakeInterfaced<TStatementInfo, IStatementInfo>(*this, Operation));
}

std::int32_t TRemoteStatement::Execute(TStatementBody& Params) {
    CheckConnected();
    LoadParams(Params);
    DoBeforeStatement(TStatementOperation::Execute);
    std::int64_t rowsAffected = FDBStatement->Execute();
    DoAfterStatement(TStatementOperation::Execute);
    FDBParams.clear();
    return static_cast<std::int32_t>(rowsAffected);
}

std::int32_t TRemoteStatement::ExecuteBatch(TStatementBody& Params) {
    CheckConnected();
    ReadParams(Params);
    const std::size_t rowCount = Params.BatchRows();
    DoBeforeStatement(TStatementOperation::Execute);
    // Rows of a client's open transaction stay in it (under a savepoint, so that a cancelled batch
    // leaves none); without one the batch commits once, after the last row, rather than once per row.
    const auto rows = [&] { return ExecuteRows(Params, rowCount); };
    const std::int64_t total = rowCount == 0         ? 0
                               : FDB.InTransaction() ? RunUnderSavepoint(*FDB.Connection(), rows)
                                                     : RunInOwnTransaction(*FDB.Connection(), rows);
    DoAfterStatement(TStatementOperation::Execute);
    FDBParams.clear();
    return static_cast<std::int32_t>(total);
}

// One driver execution per row, each bound to that row's values, decoded into the records just
// before it runs. The records' names are resolved with the first row; later rows only bind their
// values. The total is summed without overflow in 64 bits; its cast to 32 bits wraps exactly like
// a 32-bit sum would.
std::int64_t TRemoteStatement::ExecuteRows(TStatementBody& Params, std::size_t rowCount) {
    std::uint64_t total = 0;
    FBatchFailure.reset();
    std::size_t j = 0;
    try {
        for (; j < rowCount; ++j) {
            FDB.StatementCancel().ThrowIfCancelled();
            Params.ReadBatchRow(FDBParams);
            if (j == 0)
                FDBStatement->SetParams(ParamPointers(FDBParams));
            else
                FDBStatement->RebindParams();
            try {
                total += static_cast<std::uint64_t>(FDBStatement->Execute());
            } catch (const dbaccess::EDatabaseError&) {
                // Said here already, so that the batch's own transaction keeps none of its rows.
                FDB.StatementCancel().ThrowIfCancelled();
                throw;
            }
        }
    } catch (...) {
        FBatchFailure = TBatchFailure{j, static_cast<std::int32_t>(total)};
        throw;
    }
    return static_cast<std::int64_t>(total);
}

void TRemoteStatement::GetFields(TStatementBody& Params, TOutStream& Stream) {
    CheckConnected();
    LoadParams(Params);
    DoBeforeStatement(TStatementOperation::FieldDefs);
    auto& dataset = Dataset();
    if (!dataset.HasFieldDefs()) dataset.BuildFieldDefs();
    DoAfterStatement(TStatementOperation::FieldDefs);
    WriteFieldDefs(Stream, dataset);
    FDBParams.clear();
}

void TRemoteStatement::GetData(TStatementBody& Params, TOutStream& Stream) {
    OpenAndWrite(Params, Stream, TStatementOperation::Open);
}

void TRemoteStatement::GetFieldsData(TStatementBody& Params, TOutStream& Stream) {
    OpenAndWrite(Params, Stream, TStatementOperation::FieldDefsOpen);
}

void TRemoteStatement::OpenAndWrite(TStatementBody& Params, TOutStream& Stream, TStatementOperation Operation) {
    CheckConnected();
    LoadParams(Params);
    DoBeforeStatement(Operation);
    auto& dataset = Dataset();
    {
        ScopeGuard close([&dataset] { CloseQuietly(dataset); });
        dataset.Open();
        DoAfterStatement(Operation);
        if (Operation == TStatementOperation::FieldDefsOpen) {
            WriteFieldDefs(Stream, dataset);
            Stream.WriteInt32(protocol::kFieldsDataSeparator);
        }
        WriteRows(Stream, dataset);
    }
    FDBParams.clear();
}

}  // namespace quillon::remotedb
