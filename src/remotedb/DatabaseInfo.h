#pragma once
// IDatabaseInfo: the read-only view of a remote database handed to the module's hooks, and
// TDatabaseInfo, which implements it. A view reads through to its database at the moment of the
// call and is valid only while the hook that received it runs.

#include <chrono>
#include <functional>
#include <string>

#include "dbaccess/DBIntf.h"
#include "dbaccess/Interface.h"

namespace quillon::remotedb {

class TRemoteDatabase;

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

using TDatabaseEvent = std::function<void(const dbaccess::IPtr<IDatabaseInfo>&)>;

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

}  // namespace quillon::remotedb
