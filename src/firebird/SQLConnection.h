#pragma once
// TSQLConnection: the connection component of the SQL layer, one Firebird attachment.
//
// Parameters (Params, "name=value"): Database (a file path opens the database embedded,
// "host[/port]:path" goes to a server), User_Name, Password, ServerCharSet (default UTF8),
// RoleName. Setting Connected to true attaches with them; false detaches.
//
// Transactions: BeginTransaction starts a read-committed (record_version) transaction that waits
// up to 30 seconds for a row lock held by another transaction (a client may keep its transaction
// open across requests: waiting forever would hang the request, not waiting at all would fail on
// every short overlap); statements of this connection run in the newest open one. Without an open transaction every statement runs in
// a transaction of its own that commits when the statement ends (autocommit). The returned
// descriptor belongs to the connection: CommitFreeAndNil / RollbackFreeAndNil end it, discard it
// and reset the caller's pointer; on error the transaction stays open and the pointer unchanged.
//
// Destroying the component (or detaching it) closes every query that uses it, rolls back every
// transaction still open and discards their descriptors, and frees the prepared statements it
// keeps for reuse (see FirebirdStatementCache.h); queries are detached on destruction.
// Errors of the database raise quillon::Exception with kind "EDatabaseError" and Firebird's text.
//
// Not thread-safe: a connection with its queries is used by one thread at a time.

#include <memory>
#include <string>

#include "firebird/SQLComponent.h"
#include "firebird/SQLStringList.h"

namespace quillon::dbaccess {

class TDBXTransaction;  // descriptor of a transaction begun through TSQLConnection
class TSQLQuery;
struct TSQLConnectionImpl;

class TSQLConnection : public TComponent {
public:
    TSQLConnection();
    ~TSQLConnection() override;

    // Names the adapters report; stored and read back unchanged.
    const std::string& ConnectionName() const noexcept { return connectionName_; }
    void SetConnectionName(std::string name) { connectionName_ = std::move(name); }
    const std::string& DriverName() const noexcept { return driverName_; }
    void SetDriverName(std::string name) { driverName_ = std::move(name); }

    TStringList& Params() noexcept { return params_; }
    const TStringList& Params() const noexcept { return params_; }

    // There is no interactive login: the flag is kept for callers that set it, nothing more.
    bool LoginPrompt() const noexcept { return loginPrompt_; }
    void SetLoginPrompt(bool value) noexcept { loginPrompt_ = value; }

    bool Connected() const noexcept;
    // Attaches (true) or detaches (false); does nothing when already in that state.
    void SetConnected(bool value);

    // True while a transaction begun through BeginTransaction is open.
    bool InTransaction() const noexcept;
    // Attaches when needed and starts a read-committed transaction.
    TDBXTransaction* BeginTransaction();
    void CommitFreeAndNil(TDBXTransaction*& transaction);
    void RollbackFreeAndNil(TDBXTransaction*& transaction);

    // The SQL layer's own state (attachment, transactions, attached queries); for TSQLQuery.
    TSQLConnectionImpl& Impl() noexcept { return *impl_; }

private:
    std::string connectionName_;
    std::string driverName_;
    TStringList params_;
    bool loginPrompt_ = true;
    std::unique_ptr<TSQLConnectionImpl> impl_;
};

}  // namespace quillon::dbaccess
