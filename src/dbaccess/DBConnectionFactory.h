#pragma once
// TDBConnectionFactory: wraps a connection-opening function; every call yields a new connection
// (or nothing), none is kept, shared or pooled.

#include <functional>
#include <memory>

#include "dbaccess/DBIntf.h"

namespace quillon::dbaccess {

using TCreateConnectionProc = std::function<IPtr<IDBConnection>()>;

class TDBConnectionFactory : public TInterfacedObject,
                             public IDBConnectionPool,
                             public IDBConnectionFactory {
public:
    explicit TDBConnectionFactory(TCreateConnectionProc createProc)
        : FCreateProc(std::make_shared<TCreateConnectionProc>(std::move(createProc))) {}

    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TDBConnectionFactory, IDBConnectionPool, IDBConnectionFactory>(
            this, iid, out);
    }
    IPtr<IDBConnection> CreateConnection() override { return (*FCreateProc)(); }
    IPtr<IDBConnection> AcquireConnection() override { return (*FCreateProc)(); }

private:
    std::shared_ptr<TCreateConnectionProc> FCreateProc;
};

}  // namespace quillon::dbaccess
