#pragma once
// TCustomRemoteDBModule: the HTTP endpoint of the remote database protocol. It routes and
// resolves; the command handlers (database_commands, statement_commands) do the work and never
// reach back into it. The path of a request:
//
//   Preflight ──> ProcessRequest ──> Route ──> api: TRemoteDBApi (on the registry)
//   (headers      (counted, access    │        root: DoNewDB ──> CreateNewDB
//    only: origin, log entry)         │        removedb, removestatement, keepalive: own handlers
//    credentials)                     └──> ProcessCommand ──> resolve: Acquire, or CreateNewDB,
//                                          or 410 ──> CheckDatabaseAccess ──> RunCommand:
//                                          the route's needs, taken here, in one place:
//                                            LockedDatabase: the command lock
//                                            StatementRun:   TStatementRun (lock within the
//                                                            time limit, cancellation)
//                                          ──> handler(TCommandScope) ──> a lost attachment
//                                          removes the database
//
// Credentials are decoded once per request (TWebRequest::Credentials). The access checks live in
// CustomRemoteDBModuleAccess.cpp.
//
// Locking: the registry's module lock guards the registry only (see TDatabaseRegistry). Each
// remote database's CommandLock() serializes the commands that use its connection; routing takes
// it around a command handler and never while it holds the module lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dbaccess/DBIntf.h"
#include "http/AuthFailureLog.h"
#include "http/RequestSource.h"
#include "http/BasicAuth.h"
#include "http/WebModule.h"
#include "http/ZlibStream.h"
#include "remotedb/AccessEntry.h"
#include "remotedb/CommandScope.h"
#include "remotedb/DatabaseInfo.h"
#include "remotedb/DatabaseRegistry.h"
#include "remotedb/SegmentStack.h"
#include "remotedb/StatementInfo.h"

namespace quillon::remotedb {

class TCustomRemoteDBModule : public http::TWebModule {
public:
    static constexpr std::uint64_t kDefaultMaxBufferedAnswer = TCommandSettings::kDefaultMaxBufferedAnswer;
    // A creation refused at the limit (503) asks the client to try again after this many seconds.
    static constexpr int kRetryAfterSeconds = 2;

    using TDBRetrievedEvent = std::function<void(TRemoteDatabase&, http::TWebContext&)>;

    explicit TCustomRemoteDBModule(std::string ABaseUrl);
    // Destroys every remote database still registered (each exactly once, also against an expiry
    // that is under way). The HTTP server has stopped serving requests by then.
    ~TCustomRemoteDBModule() override;

    void ProcessRequest(http::TWebContext& context) override;
    // Refuses a request without valid credentials (401) before its body is read; the
    // administration API is checked by its own rule.
    bool Preflight(const http::TWebRequest& headersOnly, http::TWebResponse& response) override;

    std::int32_t DefaultInstanceTimeout() const noexcept { return FSettings.DefaultInstanceTimeout; }
    void SetDefaultInstanceTimeout(std::int32_t value) noexcept { FSettings.DefaultInstanceTimeout = value; }
    // zlib level of "deflate" data answers (http::kMinDeflateLevel..kMaxDeflateLevel); raises
    // quillon::Exception for any other value.
    int DeflateLevel() const noexcept { return FSettings.DeflateLevel; }
    void SetDeflateLevel(int value);
    // The time limit of a statement command in milliseconds (0: none); a request's
    // "remdb-stmt-timeout" may set a smaller one.
    std::int32_t StatementTimeout() const noexcept { return FStatementTimeout; }
    void SetStatementTimeout(std::int32_t value) noexcept { FStatementTimeout = value; }
    // Bytes a data answer that is not streamed may hold (0: no limit); see TResultOutput.
    std::uint64_t MaxBufferedAnswer() const noexcept { return FSettings.MaxBufferedAnswer; }
    void SetMaxBufferedAnswer(std::uint64_t value) noexcept { FSettings.MaxBufferedAnswer = value; }
    // How many remote databases may exist at once (0: no limit).
    std::size_t MaxDatabases() const noexcept { return FMaxDatabases; }
    void SetMaxDatabases(std::size_t value) noexcept { FMaxDatabases = value; }
    void SetOnDatabaseCreate(TDatabaseEvent value) { FOnDatabaseCreate = std::move(value); }
    void SetOnDatabaseDestroy(TDatabaseEvent value) { FOnDatabaseDestroy = std::move(value); }
    const TStatementEvent& BeforeStatement() const noexcept { return FSettings.BeforeStatement; }
    void SetBeforeStatement(TStatementEvent value) { FSettings.BeforeStatement = std::move(value); }
    const TStatementEvent& AfterStatement() const noexcept { return FSettings.AfterStatement; }
    void SetAfterStatement(TStatementEvent value) { FSettings.AfterStatement = std::move(value); }

    // A new, not necessarily connected connection for a remote database about to be created, or
    // none when no connection can be had.
    virtual dbaccess::IPtr<dbaccess::IDBConnection> ObtainConnection(http::TWebContext& context,
                                                                     const std::string& UserName,
                                                                     const std::string& Password) = 0;
    virtual bool RequiresAuthentication() = 0;
    virtual bool ValidateCredentials(const std::string& UserName, const std::string& Password) = 0;
    // The rule of the administration API; by default the same as for every other request.
    virtual bool RequiresApiAuthentication() { return RequiresAuthentication(); }
    virtual bool ValidateApiCredentials(const std::string& UserName, const std::string& Password) {
        return ValidateCredentials(UserName, Password);
    }
    // Whether the request carries the credentials that created `database`; leaves 401 if not.
    virtual bool CheckDatabaseAccess(TRemoteDatabase& database, http::TWebContext& context);
    // Whether the administration API may be used by this request.
    virtual bool CanAccessApi(http::TWebContext& context, const std::string& UserName,
                              const std::string& Password) = 0;

    // Receives the error entries of failed authentication (see TAuthFailureLog).
    void SetAuthFailureLog(std::function<void(const std::string&)> log) { FAuthFailures.SetLog(std::move(log)); }
    // Receives one entry per request of the protocol once it is answered (none by default).
    void SetAccessLog(TAccessLog log) { FAccessLog = std::move(log); }
    // Which browser origins may send requests (none by default: a request with "Origin" gets 403),
    // and the address the server listens on, which the administration API accepts as "Host".
    http::TRequestSourcePolicy& RequestSource() noexcept { return FRequestSource; }

    // Visits every registered remote database under the module lock.
    void ForEachDatabase(const std::function<void(TRemoteDatabase&)>& visit) { FRegistry.ForEach(visit); }
    // The remote databases, for the administration API and the metrics.
    TDatabaseRegistry& Registry() noexcept { return FRegistry; }

protected:
    TDBRetrievedEvent FOnDBRetrieved;

private:
    void Route(http::TWebContext& context, TSegmentStack& segments, const std::string& command);
    void ProcessApi(http::TWebContext& context, TSegmentStack& segments);
    // Checks the request's credentials by the server's rule (or the administration API's); leaves
    // 401 with "www-authenticate" on failure.
    bool Authenticate(const http::TWebRequest& request, http::TWebResponse& response, bool api);
    // A new remote database for the request's credentials, connected, registered and in use while
    // the result is held; nothing when authentication fails (401) or the limit of remote databases
    // is reached (503).
    std::shared_ptr<TRemoteDatabase> CreateNewDB(http::TWebContext& context);
    // The database "remdb-db-id" names, touched; nothing when there is none.
    std::shared_ptr<TRemoteDatabase> FindDatabase(http::TWebContext& context);
    void RemoveDatabase(const std::string& Id) { FRegistry.Remove(Id); }
    void RefuseCredentials(const http::TWebRequest& request, http::TWebResponse& response);
    void ProcessCommand(const std::string& command, http::TWebContext& context);
    bool RunOnDatabase(const std::string& command, const std::shared_ptr<TRemoteDatabase>& database, bool created,
                       http::TWebContext& context);
    // Runs the command under the database's lock; false when the database was removed meanwhile.
    bool RunCommand(const std::string& name, TRemoteDatabase& database, http::TWebContext& context);
    // The smaller non-zero of StatementTimeout and the request's "remdb-stmt-timeout".
    std::int32_t StatementLimit(http::TWebContext& context) const;
    void RefuseForLimit(http::TWebContext& context) const;
    void DoDatabaseCreate(TRemoteDatabase& database);
    void DoDatabaseDestroy(TRemoteDatabase& database);
    void DoDBRetrieved(TRemoteDatabase& database, http::TWebContext& context);
    void RequestDone(http::TWebContext& context, std::string_view command, int status,
                     std::chrono::steady_clock::duration duration) const;

    static constexpr std::string_view kApiRoute = "api";
    enum class TNeeds;
    struct TRoute;
    // The route `name` names, or null.
    static const TRoute* FindRoute(std::string_view name);
    // Whether `name` is a route the module handles itself (it resolves what it uses).
    static bool HasOwnHandler(std::string_view name);
    static std::string_view CountedCommand(const TSegmentStack& segments, const std::string& command);
    void DoNewDB(http::TWebContext& context);
    void DoRemoveDB(http::TWebContext& context);
    void DoRemoveStatement(http::TWebContext& context);
    void KeepAlive(http::TWebContext& context);

    TCommandSettings FSettings;
    http::TAuthFailureLog FAuthFailures;
    http::TRequestSourcePolicy FRequestSource;
    TAccessLog FAccessLog;
    std::int32_t FStatementTimeout = 0;
    std::size_t FMaxDatabases = 1000;
    TDatabaseEvent FOnDatabaseDestroy;
    TDatabaseEvent FOnDatabaseCreate;
    // Last, so it is destroyed first: its expiries and removals call the hooks above.
    TDatabaseRegistry FRegistry;
};

}  // namespace quillon::remotedb
