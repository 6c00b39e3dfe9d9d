// Every way a request can be stopped, against the real QuillonAppserver binary, with work shaped
// like real use (long batches of short executes, long results of short fetches) rather than one
// long statement: the time limit, the client that disconnects, the administrator's DELETE and the
// stop, each against an autocommit batch, a batch inside a client transaction, a chunked stream
// and a buffered "open". The request ends, nothing of it is committed or left in the transaction,
// and the remote database serves its next request. Runs embedded and over TCP to the fixture's
// Firebird server. Plus the buffered-answer limit and a request queued behind a DELETE.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/Scramble.h"
#include "client/RequestBody.h"
#include "client/ResultSet.h"
#include "client/Session.h"
#include "firebird/FirebirdConnection.h"
#include "firebird/FirebirdQuery.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "support/HttpTestClient.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;
using client::TRequestBody;

constexpr const char* kTable = "create table r (id integer not null primary key, name varchar(20))";
// Far more rows than any case lets through (50^4 of them from a join of a system table), each
// slowed down by a subquery of its own: minutes of short fetches, and little memory per second.
constexpr const char* kLongSelect =
    "select a.rdb$relation_id, b.rdb$relation_id, c.rdb$relation_id,"
    " (select count(*) from rdb$fields f where f.rdb$field_name > d.rdb$relation_name)"
    " from rdb$relations a, rdb$relations b, rdb$relations c, rdb$relations d";

enum class TStop { TimeLimit, Disconnect, Delete, Terminate };
enum class TWork { Batch, BatchInTransaction, Stream, Buffered };

const char* Name(TStop stop) {
    switch (stop) {
        case TStop::TimeLimit: return "time limit";
        case TStop::Disconnect: return "client disconnect";
        case TStop::Delete: return "administrator DELETE";
        case TStop::Terminate: return "stop";
    }
    return "";
}

const char* Name(TWork work) {
    switch (work) {
        case TWork::Batch: return "autocommit batch";
        case TWork::BatchInTransaction: return "batch inside begin";
        case TWork::Stream: return "chunked stream";
        case TWork::Buffered: return "buffered open";
    }
    return "";
}

// A batch that inserts `rows` rows with ids from 1000 on: one short execute per row, each a few
// milliseconds long, so that the batch outlasts even the stop's grace period.
std::string LongBatch(int rows) {
    auto body = TRequestBody::Batch(
        "insert into r (id, name) select ?, 'batch' from rdb$database"
        " where (select count(*) from rdb$fields f, rdb$relations g) > 0",
        rows);
    body.Record("", dbaccess::ftInteger);
    for (int i = 0; i < rows; ++i) body.Value(client::wire::Int32(1000 + i));
    return body.Bytes();
}

class CancellationE2E : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            const testfb::TFirebirdServer firebird = testfb::FixtureServer();
            parameters_ = "Database=" + testfb::CreateServerDatabase(firebird, "cancellation.fdb", {kTable}) +
                          "\nUser_Name=SYSDBA\nPassword=" + appserver::ScrambleText(firebird.Password) + "\n";
            count_ = [firebird](const std::string& sql) { return OnServer(firebird, sql, true); };
            execute_ = [firebird](const std::string& sql) { OnServer(firebird, sql, false); };
        } else {
            embedded_ = std::make_unique<testfb::TTestDatabase>(std::vector<std::string>{kTable});
            for (const auto& line : embedded_->ConnectionParams()) parameters_ += line + "\n";
            // The engine of this process cannot open the file while the server's holds it: the
            // server itself is asked then.
            count_ = [this](const std::string& sql) -> std::int64_t {
                if (!Serving()) return embedded_->QueryInt(sql);
                client::TSession session(Options());
                auto rows = session.Query(sql);
                return rows->Next() ? rows->Value(0).AsInt64() : -1;
            };
            execute_ = [this](const std::string& sql) {
                if (Serving())
                    client::TSession(Options()).Execute(sql);
                else
                    embedded_->Execute(sql);
            };
        }
    }
    void TearDown() override {
        if (server_) server_->Stop(SIGKILL);
    }

    // Runs `sql` on the server database in an attachment of its own: a query's first value, or
    // an autocommitted statement.
    static std::int64_t OnServer(const testfb::TFirebirdServer& server, const std::string& sql, bool query) {
        firebird::TFirebirdConnection connection(
            {"Database=" + server.ConnectionString("cancellation.fdb"), "User_Name=SYSDBA", "Password=" + server.Password});
        firebird::TFirebirdQuery statement(&connection);
        statement.SetCommandText(sql);
        if (!query) return statement.ExecSQL();
        statement.Open();
        return statement.Field(0).Value().As<std::int64_t>();
    }

    bool Serving() const { return server_ && server_->ExitStatus() == -1; }
    client::TSessionOptions Options() const {
        client::TSessionOptions options;
        options.Url = "http://127.0.0.1:" + std::to_string(port_);
        return options;
    }

    void StartServer(const std::string& appserverLines = {}) {
        if (server_) server_->Stop(SIGKILL);
        server_ = std::make_unique<TAppserverProcess>();
        port_ = FreePort();
        server_->WriteConfig("[Appserver]\nHTTPPort=" + std::to_string(port_) + "\n" + appserverLines +
                             "\n[Parameter]\n" + parameters_);
        ASSERT_TRUE(server_->Start()) << server_->Stderr();
    }

    HttpResult Post(const std::string& path, TestHeaders headers, std::string body = {}) const {
        HttpTestRequest request;
        request.port = port_;
        request.method = path.rfind("/api/", 0) == 0 ? "DELETE" : "POST";
        request.path = path;
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.timeout = 120s;
        return Send(request);
    }
    std::string NewDatabase() const {
        const HttpResult created = Post("/", {});
        EXPECT_EQ(created.status, 201) << created.error << created.body;
        return created.Header("remdb-db-id");
    }
    HttpResult Command(const std::string& id, const std::string& command, TestHeaders extra = {},
                       std::string body = {}) const {
        extra.emplace_back("remdb-db-id", id);
        extra.emplace_back("remdb-db-recreate", "deny");
        return Post("/" + command, std::move(extra), std::move(body));
    }
    std::int64_t Rows(const std::string& condition = "1 = 1") const {
        return count_("select count(*) from r where " + condition);
    }

    // The request of `work` on remote database `id`, with `extra` headers, as raw HTTP.
    static HttpTestRequest WorkRequest(TWork work, const std::string& id, TestHeaders extra) {
        HttpTestRequest request;
        request.method = "POST";
        request.headers = std::move(extra);
        request.headers.emplace_back("remdb-db-id", id);
        request.headers.emplace_back("remdb-db-recreate", "deny");
        request.timeout = 120s;
        if (work == TWork::Batch || work == TWork::BatchInTransaction) {
            request.path = "/execute";
            request.headers.emplace_back("content-type", "application/vnd.varnel.remdb.sqlbatchparams");
            request.body = LongBatch(20000);
        } else {
            request.path = "/open";
            if (work == TWork::Stream) request.headers.emplace_back("te", "chunked");
            request.body = TRequestBody::Single(kLongSelect).Bytes();
        }
        return request;
    }

    // Runs `work` and stops it the way `stop` says; checks the answer, what was committed and
    // the next request of the remote database.
    void RunStopped(TWork work, TStop stop) {
        SCOPED_TRACE(std::string(Name(stop)) + " × " + Name(work));
        const std::string id = NewDatabase();
        if (work == TWork::BatchInTransaction) {
            ASSERT_EQ(Command(id, "begin").status, 200);
            ASSERT_EQ(Command(id, "execute", {}, TRequestBody::Single("insert into r (id) values (1)").Bytes()).status, 200);
        }
        TestHeaders extra;
        if (stop == TStop::TimeLimit) extra.emplace_back("remdb-stmt-timeout", "1500");
        HttpTestRequest request = WorkRequest(work, id, std::move(extra));
        request.port = port_;
        const auto started = std::chrono::steady_clock::now();

        HttpResult answer;
        if (stop == TStop::Disconnect) {
            TestConnection connection("127.0.0.1", port_);
            std::string raw = "POST " + request.path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                              std::to_string(request.body.size()) + "\r\n";
            for (const auto& [name, value] : request.headers) raw += name + ": " + value + "\r\n";
            ASSERT_TRUE(connection.Write(raw + "\r\n" + request.body));
            std::this_thread::sleep_for(1s);
            connection.Close();
        } else {
            auto pending = std::async(std::launch::async, [request] { return Send(request); });
            std::this_thread::sleep_for(1s);
            if (stop == TStop::Delete) {
                EXPECT_EQ(Post("/api/databases/" + id, {}).status, 204);
            } else if (stop == TStop::Terminate) {
                EXPECT_EQ(kill(server_->Pid(), SIGTERM), 0);
            }
            answer = pending.get();
        }

        const std::string reason = stop == TStop::TimeLimit ? "time limit of 1500 ms exceeded"
                                   : stop == TStop::Delete  ? "closed by the administrator"
                                                            : "the service is stopping";
        if (stop != TStop::Disconnect) {
            const std::string expected = "The statement was cancelled: ";
            // The code says the cause: a stream's in its trailer, a buffered answer's in a header
            // (unless the attachment was given up meanwhile: then the connection is lost).
            const std::string code = stop == TStop::TimeLimit ? "cancelled-time-limit"
                                     : stop == TStop::Delete  ? "cancelled-administrator"
                                                              : "cancelled-stopping";
            const std::string given = work == TWork::Stream ? answer.Trailer("remdb-error-code")
                                                            : answer.Header("remdb-error-code");
            EXPECT_TRUE(given == code || given == "connection-lost") << given;
            if (work == TWork::Stream) {
                EXPECT_EQ(answer.status, 200) << answer.error;
                EXPECT_NE(answer.body.find(expected), std::string::npos) << answer.body.size();
            } else {
                EXPECT_EQ(answer.status, 500) << answer.error << "\nserver's log:\n" << server_->Stderr()
                                              << (answer.status == 0 ? server_->ThreadStacks() : "");
                EXPECT_NE(answer.body.find(expected), std::string::npos) << answer.body.substr(0, 300);
            }
            EXPECT_NE(answer.body.find(reason), std::string::npos);
        }
        if (stop == TStop::Terminate) {
            EXPECT_EQ(server_->Stop(SIGTERM, 60s), 0) << server_->Stderr();
        } else {
            // The remote database is free for its next request at once (or gone after a DELETE),
            // and nothing of the cancellation is left for that request. Now and then the Firebird
            // server leaves a cancelled call unanswered over TCP: its attachment is then given up,
            // and the remote database goes with it (the answer says so; a vanished client learns
            // it from the next request).
            const HttpResult next = Command(id, "execute", {}, TRequestBody::Single("insert into r (id) values (2)").Bytes());
            const bool givenUp = answer.body.find("(its database connection was lost)") != std::string::npos ||
                                 (stop == TStop::Disconnect && next.status == 410);
            if (givenUp) std::cout << "note: the attachment was given up after an unanswered cancel\n";
            EXPECT_EQ(next.status, stop == TStop::Delete || givenUp ? 410 : 200)
                << next.body << (next.status == 0 ? server_->ThreadStacks() : "");
            if (work == TWork::BatchInTransaction && stop != TStop::Delete && !givenUp) {
                EXPECT_EQ(Command(id, "commit").status, 200);
                EXPECT_EQ(Rows("id < 1000"), 2);  // the rows before the batch and after it
            }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        EXPECT_EQ(Rows("id >= 1000"), 0) << "rows of the stopped batch were committed";
        execute_("delete from r");
    }

    std::string parameters_;
    std::function<std::int64_t(const std::string&)> count_;
    std::function<void(const std::string&)> execute_;
    std::unique_ptr<testfb::TTestDatabase> embedded_;
    std::unique_ptr<TAppserverProcess> server_;
    std::uint16_t port_ = 0;
};

TEST_P(CancellationE2E, EveryStopEndsEveryKindOfWorkAndLeavesNothing) {
    StartServer();
    for (TStop stop : {TStop::TimeLimit, TStop::Disconnect, TStop::Delete})
        for (TWork work : {TWork::Batch, TWork::BatchInTransaction, TWork::Stream, TWork::Buffered})
            RunStopped(work, stop);
    for (TWork work : {TWork::Batch, TWork::BatchInTransaction, TWork::Stream, TWork::Buffered}) {
        StartServer();
        RunStopped(work, TStop::Terminate);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CancellationE2E, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Embedded"; });

}  // namespace
}  // namespace quillon::testing
