#pragma once
// TFirebirdConnectionAdapter: the driver's IDBConnection, owning one TFirebirdConnection. Its
// statements may outlive it; they fail from then on (see TFirebirdQuery).

#include <memory>
#include <string>

#include "dbaccess/DBIntf.h"
#include "firebird/FirebirdConnection.h"

namespace quillon::firebird {

class TFirebirdConnectionAdapter : public dbaccess::TInterfacedObject,
                                   public dbaccess::IDBConnectionAdapter,
                                   public dbaccess::IDBConnection {
public:
    // An empty dialect reports the driver's name (TFirebirdConnection::kDriverName).
    explicit TFirebirdConnectionAdapter(std::unique_ptr<TFirebirdConnection> connection,
                                        std::string sqlDialect = {});

    bool QueryInterface(const dbaccess::TGUID& iid, void** out) override {
        return QueryInterfaceOf<TFirebirdConnectionAdapter, IDBConnection, IDBConnectionAdapter>(this, iid, out);
    }

    void Connect() override { FConnection->Attach(); }
    void Disconnect() override { FConnection->Detach(); }
    bool IsConnected() override { return FConnection->Attached(); }
    dbaccess::IPtr<dbaccess::IDBStatement> CreateStatement() override;
    // Attaches when needed. While the connection has a transaction open there is none to begin and
    // nothing is returned: the caller runs in the open one, which stays its owner's to end.
    dbaccess::IPtr<dbaccess::IDBTransaction> BeginTransaction() override;
    std::string SqlDialect() override;
    void CancelOperation() override { FConnection->CancelOperation(); }
    void ResetCancel() override { FConnection->ResetCancel(); }
    void SetCancellable(bool cancellable) override { FConnection->SetCancellable(cancellable); }
    bool AbortIfCancelIgnored() override { return FConnection->AbortIfCancelIgnored(); }
    bool Abort() override { return FConnection->Abort(); }
    // The TFirebirdConnection.
    void* UnderlyingConnection() override { return FConnection.get(); }

private:
    std::string FSqlDialect;
    std::unique_ptr<TFirebirdConnection> FConnection;
};

}  // namespace quillon::firebird
