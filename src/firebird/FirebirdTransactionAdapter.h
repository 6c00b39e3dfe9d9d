#pragma once
// TFirebirdTransactionAdapter: ends the client's transaction of one connection. Releasing it
// ends nothing: an open transaction stays open until the connection closes. When the connection
// ended the transaction first (it closed and rolled it back), Commit reports that and Rollback
// does nothing.

#include <memory>

#include "dbaccess/DBIntf.h"
#include "firebird/FirebirdConnection.h"

namespace quillon::firebird {

class TFirebirdTransactionAdapter : public dbaccess::TInterfacedObject, public dbaccess::IDBTransaction {
public:
    explicit TFirebirdTransactionAdapter(std::weak_ptr<TClientTransaction> transaction);

    bool QueryInterface(const dbaccess::TGUID& iid, void** out) override {
        return QueryInterfaceOf<TFirebirdTransactionAdapter, IDBTransaction>(this, iid, out);
    }

    void Commit() override;
    void Rollback() override;

private:
    void End(bool commit);

    std::weak_ptr<TClientTransaction> FDBXTransaction;
    bool FEnding;  // this object still has its transaction to end
};

}  // namespace quillon::firebird
