// Statements that end early and remote databases that outlive long statements, against embedded
// Firebird: the time limit, the request's cancellation signal and the administrator cancel a long
// EXECUTE BLOCK loop; a statement longer than the idle timeout keeps its transaction; a failed
// commit leaves no hidden transaction behind; a killed attachment takes its remote database along.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/DatabaseConnection.h"
#include "client/RequestBody.h"
#include "dbaccess/DBConnectionFactory.h"
#include "http/HttpServer.h"
#include "metrics/ServerMetrics.h"
#include "remotedb/RemoteDBModule.h"
#include "support/HttpTestClient.h"

namespace {

using namespace std::chrono_literals;
using namespace quillon::dbaccess;
using quillon::client::TRequestBody;
using quillon::testfb::TTestDatabase;
using quillon::testing::HttpResult;
using quillon::testing::TestHeaders;
namespace remotedb = quillon::remotedb;

const std::vector<std::string> kDdl = {
    "create table b (id integer not null primary key, name varchar(20))",
    "create exception e_commit 'commit refused'",
    "create trigger refuse_commit on transaction commit as begin"
    " if (exists(select 1 from b where name = 'refuse')) then exception e_commit; end"};

// Inserts row 99, then spins for `seconds` (the clock is read afresh on every turn).
std::string SpinningBlock(int seconds) {
    return "execute block as declare t0 timestamp; begin"
           " insert into b values (99, 'spin'); t0 = cast('NOW' as timestamp);"
           " while (datediff(millisecond from t0 to cast('NOW' as timestamp)) < " +
           std::to_string(seconds * 1000) + ") do t0 = t0; end";
}

// Lets a test fire the cancellation signal of the request that carries "x-test-signal", as the
// HTTP layer does when the client disconnects or the service stops.
class TSignalGrab final : public quillon::http::TMiddleware {
public:
    explicit TSignalGrab(std::atomic<quillon::CancelSignal*>& slot) : slot_(slot) {}
    void Process(quillon::http::TWebContext& context, const std::function<void()>& next) override {
        if (!context.Request().Header("x-test-signal").empty()) slot_ = &context.Request().Cancellation();
        next();
        slot_ = nullptr;
    }

private:
    std::atomic<quillon::CancelSignal*>& slot_;
};

class TServer {
public:
    explicit TServer(const TTestDatabase& db) {
        auto config = std::make_shared<quillon::appserver::TDBConfig>();
        config->DBParams = db.ConnectionParams();
        auto factory = MakeInterfaced<TDBConnectionFactory, IDBConnectionFactory>(
            [config]() { return quillon::appserver::CreateDatabaseConnection(*config); });
        auto module = std::make_unique<remotedb::TRemoteDBModule>("", factory);
        module->SetEnableApi(true);
        module->AddMiddleware(std::make_unique<TSignalGrab>(Signal));
        server_.AddModule(std::move(module));
        server_.AddBinding({quillon::http::TAddressFamily::IPv4, 0});
        server_.SetActive(true);
        port_ = server_.BoundPorts().at(0);
    }

    HttpResult Send(const std::string& method, const std::string& path, TestHeaders headers, std::string body = {}) {
        quillon::testing::HttpTestRequest request;
        request.port = port_;
        request.method = method;
        request.path = path;
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.timeout = 300s;
        return quillon::testing::Send(request);
    }
    std::string NewDatabase(TestHeaders headers = {}) {
        const HttpResult created = Send("POST", "/", std::move(headers));
        EXPECT_EQ(created.status, 201) << created.error << created.body;
        return created.Header("remdb-db-id");
    }
    HttpResult Run(const std::string& id, const std::string& command, const std::string& sql = {},
                   TestHeaders extra = {}) {
        extra.emplace_back("remdb-db-id", id);
        extra.emplace_back("remdb-db-recreate", "deny");
        return Send("POST", "/" + command, std::move(extra), sql.empty() ? "" : TRequestBody::Single(sql).Bytes());
    }

    std::atomic<quillon::CancelSignal*> Signal{nullptr};

private:
    quillon::http::THttpServer server_;
    std::uint16_t port_ = 0;
};

class BoundedStatementE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { db_ = new TTestDatabase(kDdl); }
    static void TearDownTestSuite() { delete db_; }
    void SetUp() override {
        db_->Execute("delete from b");
        server_ = std::make_unique<TServer>(*db_);
    }
    void TearDown() override { server_.reset(); }

    std::int64_t Rows(const std::string& condition) const {
        return db_->QueryInt("select count(*) from b where " + condition);
    }
    // Whether the spinning block runs on some attachment (seen from an attachment of our own).
    bool Spinning() const {
        return db_->QueryInt("select count(*) from mon$statements where mon$state = 1"
                             " and mon$attachment_id <> current_connection and mon$sql_text containing 'spin'") > 0;
    }
    bool WaitUntilSpinning() const {
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (!Spinning()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    static TTestDatabase* db_;
    std::unique_ptr<TServer> server_;
};
TTestDatabase* BoundedStatementE2ETest::db_ = nullptr;

struct TCancelCase {
    const char* Label;
    const char* Message;
    bool DatabaseStays;
    const char* Reason;  // of the statements cancelled in the metrics
};

// How many statements the metrics count as cancelled for `reason`.
std::uint64_t CancelledFor(const std::string& reason) {
    const std::string text = quillon::metrics::Server().Render({});
    const std::string key = "quillon_statements_cancelled_total{reason=\"" + reason + "\"} ";
    const auto at = text.find(key);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()));
}

// The block would spin for ten minutes; each way of ending it answers long before that, undoes the
// block's own insert, and leaves the transaction (and the database) as they were, unless the
// administrator removed the database. The metrics count each cancel under its reason.
TEST_F(BoundedStatementE2ETest, ALongStatementEndsByEachWayOfCancelling) {
    const TCancelCase cases[] = {
        {"time limit", "The statement was cancelled: time limit of 1500 ms exceeded", true, "timeout"},
        {"client disconnect", "The statement was cancelled: the client disconnected", true, "disconnect"},
        {"service stopping", "The statement was cancelled: the service is stopping", true, "stop"},
        {"administrator", "The statement was cancelled: the remote database was closed by the administrator", false,
         "admin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        db_->Execute("delete from b");
        const std::string label = c.Label;
        const std::string id = server_->NewDatabase();
        ASSERT_EQ(server_->Run(id, "begin").status, 200);
        ASSERT_EQ(server_->Run(id, "execute", "insert into b values (1, 'before')").status, 200);

        const std::uint64_t cancelledBefore = CancelledFor(c.Reason);
        TestHeaders extra;
        const bool bySignal = label == "client disconnect" || label == "service stopping";
        if (label == "time limit") extra.emplace_back("remdb-stmt-timeout", "1500");
        if (bySignal) extra.emplace_back("x-test-signal", "1");
        const auto started = std::chrono::steady_clock::now();
        auto spin = std::async(std::launch::async, [&] { return server_->Run(id, "execute", SpinningBlock(600), extra); });
        if (label != "time limit") {
            ASSERT_TRUE(WaitUntilSpinning());
            if (bySignal) {
                quillon::CancelSignal* signal = server_->Signal.load();
                ASSERT_NE(signal, nullptr);
                signal->Fire(label == "client disconnect" ? quillon::kClientDisconnected : quillon::kServiceStopping);
            } else {
                const HttpResult deleted = server_->Send("DELETE", "/api/databases/" + id, {});
                EXPECT_EQ(deleted.status, 204);
            }
        }
        const HttpResult answer = spin.get();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 300s);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body, std::string("Exception Class: EDatabaseError \r\nMessage: ") + c.Message);
        EXPECT_FALSE(Spinning());
        EXPECT_EQ(CancelledFor(c.Reason), cancelledBefore + 1);

        if (c.DatabaseStays) {
            EXPECT_EQ(server_->Run(id, "execute", "insert into b values (2, 'after')").status, 200);
            EXPECT_EQ(server_->Run(id, "commit").status, 200);
            EXPECT_EQ(Rows("id in (1, 2)"), 2);
        } else {
            EXPECT_EQ(server_->Run(id, "config").status, 410);
            EXPECT_EQ(Rows("id = 1"), 0);
        }
        EXPECT_EQ(Rows("id = 99"), 0);
    }
}

// Outside a transaction the cancelled statement's autocommit work is rolled back too.
TEST_F(BoundedStatementE2ETest, ACancelledAutocommitStatementLeavesNothing) {
    const std::string id = server_->NewDatabase();
    const HttpResult answer = server_->Run(id, "execute", SpinningBlock(600), {{"remdb-stmt-timeout", "1000"}});
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("time limit of 1000 ms exceeded"), std::string::npos) << answer.body;
    EXPECT_EQ(Rows("id = 99"), 0);
    EXPECT_EQ(server_->Run(id, "execute", "insert into b values (3, 'after')").status, 200);
    EXPECT_EQ(Rows("id = 3"), 1);
}

// A request waiting for the busy database counts against its own limit.
TEST_F(BoundedStatementE2ETest, WaitingForABusyDatabaseCountsAgainstTheLimit) {
    const std::string id = server_->NewDatabase();
    auto spin = std::async(std::launch::async,
                           [&] { return server_->Run(id, "execute", SpinningBlock(600), {{"x-test-signal", "1"}}); });
    ASSERT_TRUE(WaitUntilSpinning());
    const HttpResult waited = server_->Run(id, "execute", "insert into b values (4, 'late')", {{"remdb-stmt-timeout", "500"}});
    EXPECT_EQ(waited.status, 500);
    EXPECT_NE(waited.body.find("The statement was cancelled: time limit of 500 ms exceeded"), std::string::npos);
    server_->Signal.load()->Fire(quillon::kServiceStopping);
    EXPECT_NE(spin.get().body.find("The statement was cancelled: the service is stopping"), std::string::npos);
    EXPECT_EQ(Rows("id in (4, 99)"), 0);
}

// The idle time counts from the end of a request: a statement longer than the idle timeout keeps
// its database and the transaction it runs in.
TEST_F(BoundedStatementE2ETest, AStatementLongerThanTheIdleTimeoutKeepsItsTransaction) {
    const std::string id = server_->NewDatabase({{"remdb-db-timeout", "2000"}});
    ASSERT_EQ(server_->Run(id, "begin").status, 200);
    ASSERT_EQ(server_->Run(id, "execute", "insert into b values (5, 'kept')").status, 200);
    const HttpResult spin = server_->Run(id, "execute", SpinningBlock(4));
    EXPECT_EQ(spin.status, 200) << spin.body;
    const HttpResult commit = server_->Run(id, "commit");
    EXPECT_EQ(commit.status, 200) << commit.body;
    EXPECT_EQ(Rows("id in (5, 99)"), 2);
}

// A commit refused by a trigger ends the transaction: whatever the client does next runs in a
// transaction it knows of, and its work is seen from another attachment.
TEST_F(BoundedStatementE2ETest, AFailedCommitLeavesNoHiddenTransaction) {
    struct TNext {
        const char* Label;
        std::vector<std::pair<const char*, const char*>> Steps;  // command, SQL
        std::vector<int> Statuses;
        std::int64_t Committed;  // rows with id 7 afterwards
    };
    const TNext cases[] = {
        {"autocommit write", {{"execute", "insert into b values (7, 'next')"}}, {200}, 1},
        {"begin, write, commit",
         {{"begin", ""}, {"execute", "insert into b values (7, 'next')"}, {"commit", ""}},
         {200, 200, 200},
         1},
        {"rollback", {{"rollback", ""}}, {500}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        db_->Execute("delete from b");
        const std::string id = server_->NewDatabase();
        ASSERT_EQ(server_->Run(id, "begin").status, 200);
        ASSERT_EQ(server_->Run(id, "execute", "insert into b values (6, 'refuse')").status, 200);
        const HttpResult commit = server_->Run(id, "commit");
        EXPECT_EQ(commit.status, 500);
        EXPECT_NE(commit.body.find("commit refused"), std::string::npos) << commit.body;
        for (std::size_t i = 0; i < c.Steps.size(); ++i)
            EXPECT_EQ(server_->Run(id, c.Steps[i].first, c.Steps[i].second).status, c.Statuses[i]) << i;
        EXPECT_EQ(Rows("id = 7"), c.Committed);
        EXPECT_EQ(Rows("id = 6"), 0);
        EXPECT_EQ(server_->Run(id, "removedb").status, 200);
        EXPECT_EQ(Rows("id = 7"), c.Committed);
    }
}


// A killed attachment: the next request answers 500 with Firebird's message and the remote
// database is gone, so the client recovers the way it does after an idle expiry.
TEST_F(BoundedStatementE2ETest, AKilledAttachmentRemovesItsRemoteDatabase) {
    const std::string id = server_->NewDatabase();
    ASSERT_EQ(server_->Run(id, "begin").status, 200);
    ASSERT_EQ(server_->Run(id, "execute", "insert into b values (8, 'lost')").status, 200);
    db_->Execute("delete from mon$attachments where mon$attachment_id <> current_connection");

    const HttpResult broken = server_->Run(id, "execute", "insert into b values (9, 'after')");
    EXPECT_EQ(broken.status, 500);
    EXPECT_NE(broken.body.find("EDatabaseError"), std::string::npos) << broken.body;
    const HttpResult list = server_->Send("GET", "/api/databases", {});
    EXPECT_EQ(list.body.find(id), std::string::npos) << list.body;

    EXPECT_EQ(server_->Run(id, "config").status, 410);  // "remdb-db-recreate: deny"
    const HttpResult fresh = server_->Send("POST", "/execute", {{"remdb-db-id", id}},
                                           TRequestBody::Single("insert into b values (10, 'fresh')").Bytes());
    EXPECT_EQ(fresh.status, 200) << fresh.body;
    EXPECT_FALSE(fresh.Header("remdb-db-id").empty());
    EXPECT_NE(fresh.Header("remdb-db-id"), id);
    EXPECT_EQ(Rows("id in (8, 9)"), 0);
    EXPECT_EQ(Rows("id = 10"), 1);
}

}  // namespace
