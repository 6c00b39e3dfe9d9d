#pragma once
// A remote database on a server, as a program uses it:
//
//     TSession db({.Url = "http://127.0.0.1:8080", .UserName = "u", .Password = "p"});
//     db.Execute("insert into t (id, name) values (:id, :name)", TParams().Integer("id", 1).Text("name", "Anna"));
//     auto rows = db.Query("select id, name from t");
//     while (rows->Next()) std::cout << rows->Value(0).AsInt64() << " " << rows->Value(1).Text() << "\n";
//     db.Begin(); ...; db.Commit();
//
// The constructor creates the remote database on the server (its own Firebird attachment);
// Close() or the destructor removes it. Without Begin() every statement commits on its own.
//
// A remote database that the server has dropped after its idle time is created anew, and the
// request sent again, as long as no transaction is open; inside a transaction that is an error,
// since the transaction is gone with it.
//
// Calls are made one after another; Cancel() is the one call that may come from another thread
// or a signal handler while a request (or the reading of a result set) runs.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/CancelSwitch.h"
#include "client/HttpExchange.h"
#include "client/Params.h"
#include "client/RequestBody.h"
#include "client/ResponseReader.h"
#include "client/ResultSet.h"
#include "client/ServerUrl.h"

namespace quillon::client {

struct TSessionOptions {
    std::string Url = "http://127.0.0.1:8080";
    // Basic credentials; sent when either is not empty.
    std::string UserName;
    std::string Password;
    TTlsOptions Tls;
    std::string ClientId;  // shown in the server's list of remote databases
    // Ask for deflated answers: less traffic, more processor time on both sides.
    bool Deflate = false;
    // 30 s to connect and 30 s of silence of the server at most; a statement that runs longer
    // before its answer starts needs a longer Read time-out (or 0, no limit).
    TTimeouts Timeouts;
};

// The answer of "config".
struct TServerConfig {
    int Version = 0;
    std::string SqlDialect;
    std::int64_t InstanceTimeoutMs = 0;
};

class TSession {
public:
    explicit TSession(TSessionOptions options);
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    const std::string& DatabaseId() const noexcept { return id_; }
    bool InTransaction() const noexcept { return inTransaction_; }

    // Rows affected.
    std::int32_t Execute(std::string_view sql, const TParams& params = {});
    std::int32_t ExecuteBatch(std::string_view sql, const TBatch& batch);
    // The columns a query would return, without running it (none for statements without rows).
    std::vector<TFieldDesc> Describe(std::string_view sql, const TParams& params = {});
    std::unique_ptr<TResultSet> Query(std::string_view sql, const TParams& params = {});

    void Begin();
    void Commit();
    void Rollback();
    TServerConfig Config();
    // Removes the remote database (an open transaction is rolled back). Further calls fail.
    void Close();

    // Ends the running request by closing its connection; it raises ECancelledError. The server
    // stops the statement when it next writes to that connection. Async-signal-safe.
    void Cancel() noexcept { cancel_.Cancel(); }

private:
    void Open();
    // Sends a command and returns its answer once its status is 200 (201 for creation).
    std::unique_ptr<THttpExchange> Send(const std::string& command, const std::string& body,
                                        const std::string& contentType = {});
    std::unique_ptr<THttpExchange> SendOnce(const std::string& command, const std::string& body,
                                            const std::string& contentType);
    void EndTransaction(const std::string& command);
    THttpRequest Request(const std::string& command, const std::string& body) const;
    static std::string StatementBody(std::string_view sql, const TParams& params);

    TSessionOptions options_;
    TServerUrl url_;
    std::string authorization_;
    std::string id_;
    bool inTransaction_ = false;
    TCancelSwitch cancel_;
};

}  // namespace quillon::client
