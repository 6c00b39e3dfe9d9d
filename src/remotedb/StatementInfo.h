#pragma once
// IStatementInfo: the read-only view of a running statement handed to the module's hooks, and
// TStatementInfo, which implements it. A view reads through to its statement at the moment of the
// call and is valid only while the hook that received it runs.

#include <functional>
#include <string>

#include "dbaccess/DBIntf.h"
#include "dbaccess/Interface.h"
#include "remotedb/DatabaseInfo.h"

namespace quillon::remotedb {

class TRemoteStatement;

enum class TStatementOperation { Open = 0, Execute = 1, FieldDefs = 2, FieldDefsOpen = 3 };

class IStatementInfo : public virtual dbaccess::IInterface {
public:
    static constexpr dbaccess::TGUID IID =
        dbaccess::TGUID::FromLiteral("4f83300a-6adb-4054-a584-80099808ee1f");
    virtual dbaccess::IPtr<IDatabaseInfo> GetDatabase() = 0;
    virtual std::string GetSql() = 0;
    // The driver statement's dataset for the query operations; nullptr for Execute.
    virtual dbaccess::TDBDataset* GetDataset() = 0;
    // The statement's own parameter list, not a copy.
    virtual dbaccess::TDBParamList& GetParams() = 0;
    virtual TStatementOperation GetOperation() = 0;
};

using TStatementEvent = std::function<void(const dbaccess::IPtr<IStatementInfo>&)>;

class TStatementInfo final : public dbaccess::TInterfacedObject, public IStatementInfo {
public:
    TStatementInfo(TRemoteStatement& AStatement, TStatementOperation AOperation)
        : FStatement(AStatement), FOperation(AOperation) {}

    bool QueryInterface(const dbaccess::TGUID& iid, void** out) override {
        return QueryInterfaceOf<TStatementInfo, IStatementInfo>(this, iid, out);
    }
    dbaccess::IPtr<IDatabaseInfo> GetDatabase() override;
    std::string GetSql() override;
    dbaccess::TDBDataset* GetDataset() override;
    dbaccess::TDBParamList& GetParams() override;
    TStatementOperation GetOperation() override { return FOperation; }

private:
    TRemoteStatement& FStatement;
    TStatementOperation FOperation;
};

}  // namespace quillon::remotedb
