#pragma once
// The HTTP endpoint of the remote database protocol.
//
// TCustomRemoteDBModule routes every request by its first path segment, authenticates it, resolves
// (or re-creates) the remote database named by "remdb-db-id", and runs the command's handler. It
// owns the registry of remote databases. TRemoteDBModule supplies connections from a factory and
// checks the configured credentials.
//
// Locking:
// - FDBSection (the module lock, re-entrant) guards FDatabases and FTrash only. It is never held
//   while SQL runs, rows are written, a connection opens or closes, or a database's CommandLock()
//   is awaited. Removed databases are destroyed after it is released, by whoever drops the last
//   reference (shared ownership keeps a database alive while a running request holds it).
// - Each remote database's CommandLock() serializes the commands that use its connection.
// - Idle expiries reach the module through FExpiryGate, which the destructor closes first, so
//   no expiry runs into a module that is going away.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbaccess/DBIntf.h"
#include "http/BasicAuth.h"
#include "http/WebModule.h"
#include "http/ZlibStream.h"
#include "remotedb/HookViews.h"
#include "remotedb/ParamReader.h"
#include "remotedb/RemoteDatabase.h"
#include "remotedb/SegmentStack.h"

namespace quillon::remotedb {

class TRemoteStatement;
class TExpiryGate;

inline constexpr char BatchParamsContentType[] = "application/vnd.varnel.remdb.sqlbatchparams";
inline constexpr char FieldsContentType[] = "application/vnd.varnel.remdb.fields";
inline constexpr char DataContentType[] = "application/vnd.varnel.remdb.data";
inline constexpr char DataFieldsContentType[] = "application/vnd.varnel.remdb.datafields";

class TCustomRemoteDBModule : public http::TWebModule {
public:
    using TDBRetrievedEvent = std::function<void(TRemoteDatabase&, http::TWebContext&)>;
    // Produces a response body on the stream it is given.
    using TDataWriter = std::function<void(TOutStream&)>;

    explicit TCustomRemoteDBModule(std::string ABaseUrl);
    // Destroys every remote database still registered (each exactly once, also against an expiry
    // that is under way). The HTTP server has stopped serving requests by then.
    ~TCustomRemoteDBModule() override;

    void ProcessRequest(http::TWebContext& context) override;

    std::int32_t DefaultInstanceTimeout() const noexcept { return FDefaultInstanceTimeout; }
    void SetDefaultInstanceTimeout(std::int32_t value) noexcept { FDefaultInstanceTimeout = value; }
    // zlib level of "deflate" data answers (http::MinDeflateLevel..MaxDeflateLevel); raises
    // quillon::Exception for any other value.
    int DeflateLevel() const noexcept { return FDeflateLevel; }
    void SetDeflateLevel(int value);
    void SetOnDatabaseCreate(TDatabaseEvent value) { FOnDatabaseCreate = std::move(value); }
    void SetOnDatabaseDestroy(TDatabaseEvent value) { FOnDatabaseDestroy = std::move(value); }
    void SetBeforeStatement(TStatementEvent value) { FBeforeStatement = std::move(value); }
    void SetAfterStatement(TStatementEvent value) { FAfterStatement = std::move(value); }

    // A new, not necessarily connected connection for a remote database about to be created, or
    // none when no connection can be had.
    virtual dbaccess::IPtr<dbaccess::IDBConnection> ObtainConnection(http::TWebContext& context,
                                                                     const std::string& UserName,
                                                                     const std::string& Password) = 0;
    virtual bool RequiresAuthentication() = 0;
    virtual bool ValidateCredentials(const std::string& UserName, const std::string& Password) = 0;
    // Whether the request carries the credentials that created `database`; leaves 401 if not.
    virtual bool CheckDatabaseAccess(TRemoteDatabase& database, http::TWebContext& context);
    // Whether the administration API may be used by this request.
    virtual bool CanAccessApi(http::TWebContext& context, const std::string& UserName,
                              const std::string& Password) = 0;

    // Leaves 401 with "www-authenticate" on failure.
    bool Authenticate(http::TWebContext& context, std::string& UserName, std::string& Password);

    // Registry operations.
    std::shared_ptr<TRemoteDatabase> CreateNewDB(http::TWebContext& context);
    std::shared_ptr<TRemoteDatabase> FindDatabase(http::TWebContext& context);
    void RemoveDatabase(const std::string& Id);
    // Visits every registered remote database under the module lock.
    void ForEachDatabase(const std::function<void(TRemoteDatabase&)>& visit);

protected:
    TDBRetrievedEvent FOnDBRetrieved;

private:
    using TReleasedDatabases = std::vector<std::shared_ptr<TRemoteDatabase>>;
    using TCommandHandler = void (TCustomRemoteDBModule::*)(TRemoteDatabase&, http::TWebContext&);

    void ProcessApi(http::TWebContext& context, TSegmentStack& segments);
    void RunCommand(const std::string& name, TRemoteDatabase& database, http::TWebContext& context);

    // Remote databases (ModuleDatabases.cpp).
    void DoNewDB(http::TWebContext& context);
    void DoRemoveDB(http::TWebContext& context);
    void DoBeginTransaction(TRemoteDatabase& database, http::TWebContext& context);
    void DoCommit(TRemoteDatabase& database, http::TWebContext& context);
    void DoRollback(TRemoteDatabase& database, http::TWebContext& context);
    void DoConfig(TRemoteDatabase& database, http::TWebContext& context);
    void DoDatabaseCreate(TRemoteDatabase& database);
    void DoDatabaseDestroy(TRemoteDatabase& database);
    void DoDBRetrieved(TRemoteDatabase& database, http::TWebContext& context);
    // The idle timer's end: removes the database unless a touch has re-armed its timer meanwhile.
    void ExpireDatabase(const std::string& Id);
    // Takes `Id` out of the registry into the trash and empties the trash; the caller holds the
    // module lock and lets the result go after releasing it.
    TReleasedDatabases UnregisterDatabase(const std::string& Id);

    // Statements (StatementCommands.cpp, StatementData.cpp).
    std::shared_ptr<TRemoteStatement> GetStatement(TRemoteDatabase& database, http::TWebContext& context,
                                                   TBodyReader* body);
    void ReleaseStatement(TRemoteDatabase& database, http::TWebContext& context,
                          TRemoteStatement& statement) noexcept;
    void DoStatementExecute(TRemoteDatabase& database, http::TWebContext& context);
    void DoRemoveStatement(http::TWebContext& context);
    void DoStatementFields(TRemoteDatabase& database, http::TWebContext& context);
    void DoStatementOpen(TRemoteDatabase& database, http::TWebContext& context);
    void DoStatementOpenFields(TRemoteDatabase& database, http::TWebContext& context);
    void DoStatementQuery(TRemoteDatabase& database, http::TWebContext& context, const char* contentType,
                          void (TRemoteStatement::*operation)(TBodyReader&, TOutStream&));
    void SendStatementData(http::TWebContext& context, const TDataWriter& writer);

    std::unordered_map<std::string, std::shared_ptr<TRemoteDatabase>> FDatabases;
    TReleasedDatabases FTrash;
    std::recursive_mutex FDBSection;
    std::int32_t FDefaultInstanceTimeout = TRemoteDatabase::DefaultInstanceTimeout;
    int FDeflateLevel = http::DefaultDeflateLevel;
    http::TBasicAuthentication FBasicAuthentication;
    TDatabaseEvent FOnDatabaseDestroy;
    TDatabaseEvent FOnDatabaseCreate;
    TStatementEvent FBeforeStatement;
    TStatementEvent FAfterStatement;
    std::shared_ptr<TExpiryGate> FExpiryGate;
};

class TRemoteDBModule final : public TCustomRemoteDBModule {
public:
    TRemoteDBModule(std::string ABaseUrl, dbaccess::IPtr<dbaccess::IDBConnectionFactory> AFactory);

    const std::string& UserName() const noexcept { return FUserName; }
    void SetUserName(std::string value) { FUserName = std::move(value); }
    const std::string& Password() const noexcept { return FPassword; }
    void SetPassword(std::string value) { FPassword = std::move(value); }
    bool EnableApi() const noexcept { return FEnableApi; }
    void SetEnableApi(bool value) noexcept { FEnableApi = value; }

    dbaccess::IPtr<dbaccess::IDBConnection> ObtainConnection(http::TWebContext& context,
                                                             const std::string& UserName,
                                                             const std::string& Password) override;
    bool RequiresAuthentication() override;
    bool ValidateCredentials(const std::string& UserName, const std::string& Password) override;
    bool CheckDatabaseAccess(TRemoteDatabase& database, http::TWebContext& context) override;
    // EnableApi; without configured credentials only for a peer on the loopback interface, since
    // nothing else would stop anyone on the network from listing and closing databases.
    bool CanAccessApi(http::TWebContext& context, const std::string& UserName,
                      const std::string& Password) override;

private:
    bool HasCredentials() const noexcept { return !FUserName.empty() && !FPassword.empty(); }

    dbaccess::IPtr<dbaccess::IDBConnectionFactory> FFactory;
    std::string FPassword;
    std::string FUserName;
    bool FEnableApi = false;
};

}  // namespace quillon::remotedb
