#pragma once
// TRemoteDatabase: one client's server-side database. It owns its own connection (never shared),
// the open transaction that spans requests, the registry of the statements its requests run, the
// credentials that created it and its idle timer.
//
// Ownership is shared: the module's registry holds it, and so does every request that resolved it,
// so a removed remote database is destroyed only when the last running request lets go of it.
// Its commands are serialized by CommandLock(), held by a request while it uses the connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Mutex.h"
#include "dbaccess/DBIntf.h"
#include "remotedb/PoolTimer.h"
#include "remotedb/StatementCancel.h"

namespace quillon::remotedb {

class TRemoteStatement;

class TRemoteDatabase : public std::enable_shared_from_this<TRemoteDatabase> {
public:
    using TTimeoutEvent = std::function<void(const std::string& id)>;
    using TClock = std::chrono::system_clock;

    static constexpr std::int32_t DefaultInstanceTimeout = 300000;

    // Does not connect. The idle timer exists but is not armed until SetInstanceTimeout.
    static std::shared_ptr<TRemoteDatabase> Create(dbaccess::IPtr<dbaccess::IDBConnection> AConnection,
                                                   std::string userName, std::string password);
    ~TRemoteDatabase();
    TRemoteDatabase(const TRemoteDatabase&) = delete;
    TRemoteDatabase& operator=(const TRemoteDatabase&) = delete;

    const std::string& Id() const noexcept { return FId; }
    bool Connected() const { return FConnection->IsConnected(); }
    bool InTransaction() const noexcept { return FInTransaction; }
    // When the open transaction began; meaningful while InTransaction(). Any thread may read it.
    std::chrono::steady_clock::time_point TransactionStarted() const noexcept {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(FTransactionStarted.load()));
    }
    TClock::time_point LastAccessed() const noexcept;
    const std::string& ClientID() const noexcept { return FClientID; }
    void SetClientID(std::string value) { FClientID = std::move(value); }
    const std::string& ClientIP() const noexcept { return FClientIP; }
    void SetClientIP(std::string value) { FClientIP = std::move(value); }
    const dbaccess::IPtr<dbaccess::IDBConnection>& Connection() const noexcept { return FConnection; }
    const std::string& UserName() const noexcept { return FUserName; }
    const std::string& Password() const noexcept { return FPassword; }
    // Set before the idle timer is first armed; the expiry reads it on the timer thread.
    const TTimeoutEvent& OnTimeout() const noexcept { return FOnTimeout; }
    void SetOnTimeout(TTimeoutEvent value) { FOnTimeout = std::move(value); }

    // Held by a request for as long as it uses the connection, so one attachment never runs two
    // commands at once.
    // Timed, so that a request with a time limit stops waiting when its limit passes.
    TTimedMutex& CommandLock() noexcept RETURN_CAPABILITY(FCommandLock) { return FCommandLock; }
    // The cancellation of the statement that runs now (see TStatementRun).
    TStatementCancel& StatementCancel() noexcept { return *FStatementCancel; }

    // A request holds the database from its resolution to its answer. An expiry leaves a database
    // in use alone; the idle time starts again when the last request lets go.
    void BeginUse() noexcept { ++FUsers; }
    void EndUse();
    bool InUse() const noexcept { return FUsers > 0; }

    void Connect();
    // Records the access and restarts the idle time.
    void Touch();
    void SetInstanceTimeout(std::int32_t ADueTime);
    std::int32_t InstanceTimeout() const noexcept { return FInstanceTimeout; }
    // Whether the idle timer is counting. An expiry checks it, under the module lock, so that a
    // touch that re-armed the timer while the expiry was under way keeps the database.
    bool IdleTimerArmed() const { return FTimer->Armed(); }

    // The caller holds CommandLock(). Commit and Rollback end the transaction even when they fail
    // (a failed commit is rolled back), so the database is never inside a transaction it does not
    // know of.
    void BeginTransaction() REQUIRES(FCommandLock);
    void Commit() REQUIRES(FCommandLock);
    void Rollback() REQUIRES(FCommandLock);

    // Statement registry. Creation asks the connection for the statement outside the lock.
    std::shared_ptr<TRemoteStatement> CreateStatement();
    std::shared_ptr<TRemoteStatement> GetStatement(const std::string& Id);
    // The removed statement is destroyed after the lock is released (or later, by the request
    // that still holds it).
    void RemoveStatement(const std::string& Id);

private:
    TRemoteDatabase(dbaccess::IPtr<dbaccess::IDBConnection> AConnection, std::string userName,
                    std::string password);
    void DoTimeout();
    // Ends the open transaction with `end`; when that fails the transaction is rolled back.
    void EndTransaction(const char* noTransactionMessage, void (dbaccess::IDBTransaction::*end)())
        REQUIRES(FCommandLock);
    void ForgetTransaction() REQUIRES(FCommandLock);

    dbaccess::IPtr<dbaccess::IDBConnection> FConnection;
    std::string FUserName;
    std::string FPassword;
    // FSection guards the statement registry only; FCommandLock the open transaction (and the
    // connection, which has no annotations of its own).
    TMutex FSection;
    TTimedMutex FCommandLock;
    std::unordered_map<std::string, std::shared_ptr<TRemoteStatement>> FStatements GUARDED_BY(FSection);
    std::vector<std::shared_ptr<TRemoteStatement>> FTrash GUARDED_BY(FSection);
    std::atomic<TClock::rep> FLastAccessed{0};
    std::string FId;
    dbaccess::IPtr<dbaccess::IDBTransaction> FTransaction GUARDED_BY(FCommandLock);
    std::atomic<bool> FInTransaction{false};
    std::atomic<std::chrono::steady_clock::rep> FTransactionStarted{0};
    std::unique_ptr<TPoolTimer> FTimer;
    TTimeoutEvent FOnTimeout;
    std::atomic<std::int32_t> FInstanceTimeout{DefaultInstanceTimeout};
    std::string FClientID;
    std::string FClientIP;
    std::unique_ptr<TStatementCancel> FStatementCancel;
    std::atomic<int> FUsers{0};
};

}  // namespace quillon::remotedb
