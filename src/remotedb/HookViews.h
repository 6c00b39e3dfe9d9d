#pragma once
// The read-only views handed to the module's hooks: IDatabaseInfo for a remote database and
// IStatementInfo for a running statement. A view reads through to its object at the moment of the
// call and is valid only while the hook that received it runs.

#include <chrono>
#include <functional>
#include <string>

#include "dbaccess/DBIntf.h"
#include "dbaccess/Interface.h"

namespace quillon::remotedb {

class TRemoteDatabase;
class TRemoteStatement;

enum class TStatementOperation { Open = 0, Execute = 1, FieldDefs = 2, FieldDefsOpen = 3 };

class IDatabaseInfo : public virtual dbaccess::IInterface {
public:
    static constexpr dbaccess::TGUID IID =
        dbaccess::TGUID::FromLiteral("78bc3999-f0cd-44d8-b683-aba003af82a6");
    virtual std::string GetId() = 0;
    virtual std::chrono::system_clock::time_point GetLastAccessed() = 0;
    virtual std::string GetClientID() = 0;
    virtual std::string GetClientIP() = 0;
    virtual dbaccess::IPtr<dbaccess::IDBConnection> GetConnection() = 0;
};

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

using TDatabaseEvent = std::function<void(const dbaccess::IPtr<IDatabaseInfo>&)>;
using TStatementEvent = std::function<void(const dbaccess::IPtr<IStatementInfo>&)>;

class TDatabaseInfo final : public dbaccess::TInterfacedObject, public IDatabaseInfo {
public:
    explicit TDatabaseInfo(TRemoteDatabase& ADB) : FDB(ADB) {}

    bool QueryInterface(const dbaccess::TGUID& iid, void** out) override {
        return QueryInterfaceOf<TDatabaseInfo, IDatabaseInfo>(this, iid, out);
    }
    std::string GetId() override;
    std::chrono::system_clock::time_point GetLastAccessed() override;
    std::string GetClientID() override;
    std::string GetClientIP() override;
    dbaccess::IPtr<dbaccess::IDBConnection> GetConnection() override;

private:
    TRemoteDatabase& FDB;
};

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
