#include "remotedb/RemoteDatabase.h"

#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "dbaccess/Guid.h"
#include "remotedb/ConnectionCloser.h"
#include "remotedb/RemoteStatement.h"

namespace quillon::remotedb {

using dbaccess::IDBConnection;
using dbaccess::IPtr;

std::shared_ptr<TRemoteDatabase> TRemoteDatabase::Create(IPtr<IDBConnection> AConnection,
                                                         std::string userName, std::string password) {
    std::shared_ptr<TRemoteDatabase> db(
        new TRemoteDatabase(std::move(AConnection), std::move(userName), std::move(password)));
    // The expiry holds the database for the length of its callback, and never reaches one that is
    // already gone.
    std::weak_ptr<TRemoteDatabase> weak = db;
    db->FTimer = std::make_unique<TPoolTimer>(
        [weak] {
            if (auto self = weak.lock()) self->DoTimeout();
        },
        -1, TTimerType::SingleShot);
    return db;
}

TRemoteDatabase::TRemoteDatabase(IPtr<IDBConnection> AConnection, std::string userName,
                                 std::string password)
    : FConnection(std::move(AConnection)),
      FUserName(std::move(userName)),
      FPassword(std::move(password)),
      FId(dbaccess::NewGuidString()),
      FStatementCancel(std::make_unique<TStatementCancel>(*FConnection)) {}

TRemoteDatabase::~TRemoteDatabase() {
    FTimer.reset();
    // Statements and the transaction go before the connection they were made on, all on the
    // closer's thread, within its deadline. The timer thread (an expiry) does not wait for it:
    // the expiries of other databases must not wait for Firebird.
    auto connection = FConnection;
    TConnectionCloser::Instance().Close(
        std::move(connection), [trash = std::move(FTrash), statements = std::move(FStatements),
                                transaction = std::move(FTransaction), owned = std::move(FConnection)]() mutable {
            trash.clear();
            statements.clear();
            transaction.Reset();
            owned.Reset();
        },
        !TPoolTimer::OnServiceThread());
}

TRemoteDatabase::TClock::time_point TRemoteDatabase::LastAccessed() const noexcept {
    return TClock::time_point(TClock::duration(FLastAccessed.load()));
}

void TRemoteDatabase::Connect() {
    if (!FConnection->IsConnected()) FConnection->Connect();
}

void TRemoteDatabase::Touch() {
    auto now = std::chrono::floor<std::chrono::milliseconds>(TClock::now());
    FLastAccessed = std::chrono::duration_cast<TClock::duration>(now.time_since_epoch()).count();
    FTimer->Update(FInstanceTimeout, TTimerType::SingleShot);
}

void TRemoteDatabase::EndUse() {
    --FUsers;
    Touch();
}

void TRemoteDatabase::SetInstanceTimeout(std::int32_t ADueTime) {
    FInstanceTimeout = ADueTime;
    Touch();
}

void TRemoteDatabase::DoTimeout() {
    if (FOnTimeout) FOnTimeout(FId);
}

void TRemoteDatabase::BeginTransaction() {
    if (FTransaction) return;
    FTransaction = FConnection->BeginTransaction();
    FTransactionStarted = std::chrono::steady_clock::now().time_since_epoch().count();
    FInTransaction = static_cast<bool>(FTransaction);
}

void TRemoteDatabase::EndTransaction(const char* noTransactionMessage, void (dbaccess::IDBTransaction::*end)()) {
    if (!FTransaction) throw Exception(noTransactionMessage, "Exception", error_code::kNoTransaction);
    // Forgotten only once it has ended, one way or the other.
    try {
        ((*FTransaction).*end)();
    } catch (...) {
        try {
            FTransaction->Rollback();
        } catch (...) {
            // The first failure is the one the client gets; a transaction whose rollback fails
            // too is gone with its attachment.
        }
        ForgetTransaction();
        throw;
    }
    ForgetTransaction();
}

void TRemoteDatabase::ForgetTransaction() {
    FTransaction.Reset();
    FInTransaction = false;
}

void TRemoteDatabase::Commit() {
    EndTransaction("Cannot commit. Database is not in a transaction.", &dbaccess::IDBTransaction::Commit);
}

void TRemoteDatabase::Rollback() {
    EndTransaction("Cannot rollback. Database is not in a transaction.", &dbaccess::IDBTransaction::Rollback);
}

std::shared_ptr<TRemoteStatement> TRemoteDatabase::CreateStatement() {
    auto dbStatement = dbaccess::Supports<dbaccess::IDBDatasetStatement>(FConnection->CreateStatement());
    if (!dbStatement)
        throw Exception(
            "IDBConnection does not support IDBDatasetStatement nor IDBRawStatement interfaces. "
            "Could not create RemoteDB connection instance.");
    auto statement = std::make_shared<TRemoteStatement>(*this, std::move(dbStatement));
    TMutexLock lock(FSection);
    FStatements.emplace(statement->Id(), statement);
    return statement;
}

std::shared_ptr<TRemoteStatement> TRemoteDatabase::GetStatement(const std::string& Id) {
    TMutexLock lock(FSection);
    auto found = FStatements.find(Id);
    return found == FStatements.end() ? nullptr : found->second;
}

void TRemoteDatabase::RemoveStatement(const std::string& Id) {
    std::vector<std::shared_ptr<TRemoteStatement>> released;
    {
        TMutexLock lock(FSection);
        auto found = FStatements.find(Id);
        if (found != FStatements.end()) {
            FTrash.push_back(std::move(found->second));
            FStatements.erase(found);
        }
        released.swap(FTrash);
    }
    // `released` is destroyed here, after the lock is gone.
}

}  // namespace quillon::remotedb
