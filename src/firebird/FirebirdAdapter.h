#pragma once
// The driver interfaces over the SQL layer: a connection adapter owning its TSQLConnection, a
// statement adapter owning its TSQLQuery, a transaction adapter ending one TDBXTransaction, and a
// result-set adapter owning the query it reads.

#include <memory>
#include <string>
#include <vector>

#include "dbaccess/DBIntf.h"
#include "firebird/SQLConnection.h"
#include "firebird/SQLQuery.h"

namespace quillon::dbaccess {

// Generic base of connection adapters over a connection component of type T. The component may
// be destroyed elsewhere: the adapter hears of it through its notification component and then
// behaves as having no connection.
template <class T>
class TDriverConnectionAdapter : public TInterfacedObject,
                                 public IDBConnectionAdapter,
                                 public IDBConnection {
public:
    class TNotificationComponent : public TComponent {
    public:
        explicit TNotificationComponent(TDriverConnectionAdapter* adapter) : FAdapter(adapter) {}

    protected:
        void Notification(TComponent* destroyed) override {
            TComponent::Notification(destroyed);
            if (destroyed == FAdapter->FConnection) FAdapter->FConnection = nullptr;
            if (destroyed == FAdapter->FOwnedComponent) FAdapter->FOwnedComponent = nullptr;
        }

    private:
        TDriverConnectionAdapter* FAdapter;
    };

    TDriverConnectionAdapter(T* AConnection, bool AOwnsConnection)
        : TDriverConnectionAdapter(AConnection, std::string(), AOwnsConnection) {}
    TDriverConnectionAdapter(T* AConnection, std::string ASQLDialect, bool AOwnsConnection)
        : TDriverConnectionAdapter(AConnection, std::move(ASQLDialect),
                                   AOwnsConnection ? static_cast<TComponent*>(AConnection) : nullptr) {}
    TDriverConnectionAdapter(T* AConnection, TComponent* OwnedComponent)
        : TDriverConnectionAdapter(AConnection, std::string(), OwnedComponent) {}
    TDriverConnectionAdapter(T* AConnection, std::string ASQLDialect, TComponent* OwnedComponent)
        : FNotification(std::make_unique<TNotificationComponent>(this)),
          FSqlDialect(std::move(ASQLDialect)),
          FConnection(AConnection),
          FOwnedComponent(OwnedComponent) {
        if (FConnection) FConnection->FreeNotification(FNotification.get());
        if (FOwnedComponent) FOwnedComponent->FreeNotification(FNotification.get());
    }

    ~TDriverConnectionAdapter() override {
        FNotification.reset();
        delete std::exchange(FOwnedComponent, nullptr);
    }

    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TDriverConnectionAdapter, IDBConnectionAdapter>(this, iid, out);
    }

    std::string SqlDialect() override {
        return FSqlDialect.empty() ? RetrieveSqlDialect() : FSqlDialect;
    }
    void* UnderlyingConnection() override { return FConnection; }

protected:
    virtual std::string RetrieveSqlDialect() = 0;

    std::unique_ptr<TNotificationComponent> FNotification;
    std::string FSqlDialect;
    T* FConnection;
    TComponent* FOwnedComponent;
};

class TFirebirdConnectionAdapter : public TDriverConnectionAdapter<TSQLConnection> {
public:
    using TDriverConnectionAdapter::TDriverConnectionAdapter;

    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TFirebirdConnectionAdapter, IDBConnection, IDBConnectionAdapter>(
            this, iid, out);
    }

    void Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
    IPtr<IDBStatement> CreateStatement() override;
    IPtr<IDBTransaction> BeginTransaction() override;

protected:
    std::string RetrieveSqlDialect() override;
};

class TFirebirdStatementAdapter : public TInterfacedObject, public IDBDatasetStatement {
public:
    explicit TFirebirdStatementAdapter(TSQLQuery* ASQLQuery) : FSQLQuery(ASQLQuery) {}

    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TFirebirdStatementAdapter, IDBStatement, IDBDatasetStatement>(
            this, iid, out);
    }

    void SetSQLCommand(const std::string& sqlCommand) override;
    void SetParams(const std::vector<const TDBParam*>& params) override;
    std::int64_t Execute() override;
    IPtr<IDBResultSet> ExecuteQuery() override;
    TDBDataset& QueryDataset() override { return *FSQLQuery; }

private:
    std::unique_ptr<TSQLQuery> FSQLQuery;
};

// Ends one transaction begun through the connection component. Releasing it ends nothing: an
// open transaction stays open until the connection closes. When the descriptor goes away without
// this object ending it (the connection closed and rolled it back), Commit reports that and
// Rollback does nothing.
class TFirebirdTransactionAdapter : public TInterfacedObject, public IDBTransaction {
public:
    TFirebirdTransactionAdapter(TDBXTransaction* DBXTransaction, TSQLConnection* SQLConnection);
    ~TFirebirdTransactionAdapter() override;

    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TFirebirdTransactionAdapter, IDBTransaction>(this, iid, out);
    }

    void Commit() override;
    void Rollback() override;

private:
    class TNotice;
    template <class EndFn>
    void End(EndFn&& end);

    TDBXTransaction* FDBXTransaction;
    TSQLConnection* FSQLConnection;
    bool FLost = false;
    std::unique_ptr<TNotice> FNotice;
};

// Generic base of result sets over a dataset of type T, which it owns. The first Next stays on
// the row the freshly opened dataset stands on; later calls move on.
template <class T>
class TDriverResultSetAdapter : public TInterfacedObject, public IDBResultSet3 {
public:
    explicit TDriverResultSetAdapter(T* ADataset) : FDataset(ADataset) {}

    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TDriverResultSetAdapter, IDBResultSet, IDBResultSet2, IDBResultSet3>(
            this, iid, out);
    }

    bool Next() override {
        if (!FFetching)
            FFetching = true;
        else
            FDataset->Next();
        return !FDataset->Eof();
    }
    Variant GetFieldValue(const std::string& fieldName) override {
        return GetFieldValue(GetFieldIndex(fieldName));
    }
    Variant GetFieldValue(int fieldIndex) override {
        auto& field = FDataset->Field(fieldIndex < 0 ? FDataset->FieldCount()
                                                     : static_cast<std::size_t>(fieldIndex));
        return field.IsNull() ? Variant::Null() : field.Value();
    }
    int GetFieldIndex(const std::string& fieldName) override {
        return static_cast<int>(FDataset->FieldIndex(fieldName));
    }
    int FieldCount() override { return static_cast<int>(FDataset->FieldCount()); }

protected:
    std::unique_ptr<T> FDataset;
    bool FFetching = false;
};

class TFirebirdResultSetAdapter : public TDriverResultSetAdapter<TSQLQuery> {
public:
    using TDriverResultSetAdapter::TDriverResultSetAdapter;
};

}  // namespace quillon::dbaccess
