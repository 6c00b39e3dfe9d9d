#pragma once
// TRemoteStatement: runs one SQL text of a remote database for one request. It wraps one driver
// statement, holds the parameters decoded from the request body, and performs the four statement
// operations: execute (single or batch), fields, open and openfields. A statement is used by the
// one request that created it, so its fields need no lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/Stream.h"
#include "dbaccess/DBIntf.h"
#include "remotedb/StatementBody.h"
#include "remotedb/StatementInfo.h"

namespace quillon::remotedb {

class TRemoteStatement {
public:
    TRemoteStatement(TRemoteDatabase& DB, dbaccess::IPtr<dbaccess::IDBDatasetStatement> ADBStatement);
    TRemoteStatement(const TRemoteStatement&) = delete;
    TRemoteStatement& operator=(const TRemoteStatement&) = delete;

    const std::string& Id() const noexcept { return FId; }
    TRemoteDatabase& Database() const noexcept { return FDB; }
    const std::string& LastSQL() const noexcept { return FLastSQL; }
    dbaccess::TDBDataset& Dataset() { return FDBStatement->QueryDataset(); }
    dbaccess::TDBParamList& Params() noexcept { return FDBParams; }
    void SetBeforeStatement(TStatementEvent value) { FBeforeStatement = std::move(value); }
    void SetAfterStatement(TStatementEvent value) { FAfterStatement = std::move(value); }

    // Hands the text to the driver only when it differs from the last one handed over.
    void ChangeSql(const std::string& Sql);

    // Every operation takes its parameters from the request's decoded body. The row counts are
    // the driver's 64-bit counts cast to the protocol's 32 bits (modulo 2^32).
    std::int32_t Execute(TStatementBody& Params);
    // Outside a client transaction the rows run in one transaction of the batch's own, which the
    // remote database does not count as its open one (RunInOwnTransaction).
    std::int32_t ExecuteBatch(TStatementBody& Params);
    // Where the last batch failed: its row (0-based) and the rows affected by the rows before it.
    struct TBatchFailure {
        std::size_t Row = 0;
        std::int32_t RowsBefore = 0;
    };
    const std::optional<TBatchFailure>& BatchFailure() const noexcept { return FBatchFailure; }

    // The query operations write their answer body to `Stream`.
    void GetFields(TStatementBody& Params, TOutStream& Stream);
    void GetData(TStatementBody& Params, TOutStream& Stream);
    void GetFieldsData(TStatementBody& Params, TOutStream& Stream);

private:
    void CheckConnected();
    void ReadParams(TStatementBody& Params);
    void LoadParams(TStatementBody& Params);
    std::int64_t ExecuteRows(TStatementBody& Params, std::size_t rowCount);
    // Opens the dataset and writes its rows, after the field descriptions for FieldDefsOpen.
    void OpenAndWrite(TStatementBody& Params, TOutStream& Stream, TStatementOperation Operation);
    void DoBeforeStatement(TStatementOperation Operation);
    void DoAfterStatement(TStatementOperation Operation);

    std::string FId;
    dbaccess::IPtr<dbaccess::IDBDatasetStatement> FDBStatement;
    dbaccess::TDBParamList FDBParams;
    TRemoteDatabase& FDB;
    std::string FLastSQL;
    std::optional<TBatchFailure> FBatchFailure;
    TStatementEvent FBeforeStatement;
    TStatementEvent FAfterStatement;
};

}  // namespace quillon::remotedb
