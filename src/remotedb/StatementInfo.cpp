/*
 * Answers a hook's questions by forwarding them to the statement the view refers to; the database
 * alone is wrapped, in a new TDatabaseInfo on each call.
 */
#include "remotedb/StatementInfo.h"

#include "remotedb/RemoteStatement.h"

namespace quillon::remotedb {

dbaccess::IPtr<IDatabaseInfo> TStatementInfo::GetDatabase() {
    return dbaccess::MakeInterfaced<TDatabaseInfo, IDatabaseInfo>(FStatement.Database());
}

std::string TStatementInfo::GetSql() { return FStatement.LastSQL(); }

dbaccess::TDBDataset* TStatementInfo::GetDataset() {
    if (FOperation == TStatementOperation::Execute) return nullptr;
    return &FStatement.Dataset();
}

dbaccess::TDBParamList& TStatementInfo::GetParams() { return FStatement.Params(); }

}  // namespace quillon::remotedb
