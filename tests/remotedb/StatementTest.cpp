// Statements over HTTP: "execute" single and batch, "removestatement", hooks, and the clean-up
// that leaves no statement behind after any request.

#include <gtest/gtest.h>

#include <atomic>

#include "EngineServer.h"
#include "client/RequestBody.h"

namespace quillon::remotedb::testing {
namespace {

using quillon::client::TRequestBody;
namespace wire = quillon::client::wire;

// Selects the batch form only when it is the whole content type, in capitals or not. With a
// parameter such as a charset behind it, the body is read as the single form.
constexpr char BatchType[] = "application/vnd.varnel.remdb.sqlbatchparams";

// Gives each test a fresh server with one remote database, and checks afterwards that no statement
// is alive. The counters belong to the server and grow through a whole test, so tests with several
// cases compare differences.
class StatementTest : public ::testing::Test {
protected:
    void SetUp() override { id = server.NewDatabase(); }
    void TearDown() override { EXPECT_EQ(server.Counters->StatementsAlive, 0) << "a statement was left behind"; }

    // Without a content type no such header is sent, and the body is read as the single form.
    HttpResult Execute(const std::string& body, const std::string& contentType = {}) {
        TestHeaders headers{{"remdb-db-id", id}};
        if (!contentType.empty()) headers.emplace_back("content-type", contentType);
        return server.Post("/execute", headers, body);
    }

    TEngineServer server;
    std::string id;
};

// Builds a batch with one integer parameter and one row per value; the array size in the body is
// the number of values. The scripted driver reports each value as the rows affected by its row, so
// a test chooses the total through the values.
std::string BatchOfIntegers(std::initializer_list<std::int32_t> values) {
    auto body = TRequestBody::Batch("update t set x = ?", static_cast<std::int32_t>(values.size()));
    body.Record("x", dbaccess::ftInteger);
    for (auto v : values) body.Value(wire::Int32(v));
    return body.Bytes();
}

TEST_F(StatementTest, ExecuteReportsRowsAffected) {
    struct TCase {
        const char* Name;
        std::string Body;
        std::string ContentType;
        const char* Rows;
        int Executions;
    };
    // A batch answers the sum of its rows: 1, 0 and 2 give 3 after three executions. The sum is
    // kept in 32 bits, so 2147483647 plus 1 comes out as -2147483648. A batch that describes no
    // parameters runs once, while one with array size 0 runs nothing and still answers 200.
    const TCase cases[] = {
        {"single", TRequestBody::Single("update").Integer("n", 5).Bytes(), "", "5", 1},
        {"single negative", TRequestBody::Single("update").Integer("n", -7).Bytes(), "", "-7", 1},
        {"batch total", BatchOfIntegers({1, 0, 2}), BatchType, "3", 3},
        {"batch type in capitals", BatchOfIntegers({4, 4}), "APPLICATION/VND.VARNEL.REMDB.SQLBATCHPARAMS", "8", 2},
        {"batch with charset runs single", TRequestBody::Single("update").Integer("n", 9).Bytes(),
         std::string(BatchType) + "; charset=utf-8", "9", 1},
        {"batch without records runs once", TRequestBody::Batch("update", 1).Bytes(), BatchType, "1", 1},
        {"batch of array size 0 runs nothing",
         TRequestBody::Batch("update", 0).Record("x", dbaccess::ftInteger).Bytes(), BatchType, "0", 0},
        {"batch total wraps at 32 bits", BatchOfIntegers({2147483647, 1}), BatchType, "-2147483648", 2},
    };
    for (const auto& c : cases) {
        // The counter is never reset between cases, so each case measures only its own growth.
        const int before = server.Counters->Executions;
        auto result = Execute(c.Body, c.ContentType);
        EXPECT_EQ(result.status, 200) << c.Name << ": " << result.body;
        EXPECT_EQ(result.Header("remdb-rows-affected"), c.Rows) << c.Name;
        EXPECT_EQ(result.body, "") << c.Name;
        EXPECT_EQ(server.Counters->Executions - before, c.Executions) << c.Name;
        // Checked here as well as after the test, so that a leftover statement is reported with
        // the name of its case.
        EXPECT_EQ(server.Counters->StatementsAlive, 0) << c.Name;
    }
}

TEST_F(StatementTest, FailuresAnswer500AndLeaveNoStatement) {
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Expected;
    };
    // The last body announces 16 bytes of SQL but holds only 3. Its size of 7 is given explicitly
    // because the literal contains zero bytes, at which a plain conversion would stop.
    const TCase cases[] = {
        {"empty body", "", "Exception Class: EDatabaseError \r\nMessage: Empty SQL text"},
        {"driver failure", TRequestBody::Single("fail here").Bytes(),
         "Exception Class: EDatabaseError \r\nMessage: Scripted failure"},
        {"SQL length beyond the body", std::string("\x10\x00\x00\x00" "abc", 7), "Exception Class: Exception"},
    };
    for (const auto& c : cases) {
        auto result = Execute(c.Body);
        EXPECT_EQ(result.status, 500) << c.Name;
        // Only the beginning is compared, so a case may fix the exception class and leave the
        // message open.
        EXPECT_EQ(result.body.substr(0, c.Expected.size()), c.Expected) << c.Name;
        EXPECT_FALSE(result.HasHeader("remdb-rows-affected")) << c.Name;
        EXPECT_EQ(server.Counters->StatementsAlive, 0) << c.Name;
    }
}

// A database whose connect failed is removed at once, so no statement ever runs on it unconnected.
TEST_F(StatementTest, AFailedConnectLeavesNoDatabaseForStatements) {
    // Counts the fixture's database first. The request below names no database, so the server has
    // to connect a new one, and that one must be gone again after the failure.
    const int databases = server.DatabaseCount();
    server.Counters->FailConnect = true;
    auto result = server.Post("/execute", {}, TRequestBody::Single("update").Bytes());
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.body, "Exception Class: EDatabaseError \r\nMessage: Scripted connect failure");
    EXPECT_EQ(server.Counters->Executions, 0);
    EXPECT_EQ(server.DatabaseCount(), databases);
}

TEST_F(StatementTest, ConnectionWithoutDatasetStatementsIsRefused) {
    server.Counters->NoDatasetStatements = true;
    auto result = Execute(TRequestBody::Single("update").Bytes());
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.body,
              "Exception Class: Exception \r\nMessage: IDBConnection does not support IDBDatasetStatement nor "
              "IDBRawStatement interfaces. Could not create RemoteDB connection instance.");
}

TEST_F(StatementTest, RemoveStatementAlwaysAnswers200) {
    // These are an unknown statement, no statement at all, and an unknown database. Removal can
    // thus be repeated or come too late without an error.
    const TestHeaders cases[] = {
        {{"remdb-db-id", id}, {"remdb-stmt-id", "00000000-0000-0000-0000-000000000000"}},
        {{"remdb-db-id", id}},
        {{"remdb-db-id", "unknown"}, {"remdb-stmt-id", "x"}},
    };
    for (const auto& headers : cases) {
        auto result = server.Post("/removestatement", headers);
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(result.body, "");
    }
    // The unknown database id neither created a database nor removed the existing one.
    EXPECT_EQ(server.DatabaseCount(), 1);
}

// The request brings its own SQL, so an id that matches no statement does not stop it from
// running.
TEST_F(StatementTest, UnknownStatementIdActsLikeNone) {
    auto result = server.Post("/execute", {{"remdb-db-id", id}, {"remdb-stmt-id", "nothing"}},
                              TRequestBody::Single("update").Integer("n", 2).Bytes());
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.Header("remdb-rows-affected"), "2");
}

// The counterpart of BatchOfIntegers for text values: the scripted driver fails at a row whose
// value is "fail" and counts one affected row for the others.
std::string BatchOfTexts(std::initializer_list<const char*> values) {
    auto body = TRequestBody::Batch("insert into t values (?)", static_cast<std::int32_t>(values.size()));
    body.Record("x", dbaccess::ftString);
    for (auto v : values) body.Value(v);
    return body.Bytes();
}

// Without a client transaction a batch begins and ends one transaction of its own, whatever its
// row count, and the remote database never shows it.
TEST_F(StatementTest, AutocommitBatchEndsOneTransactionOfItsOwn) {
    struct TCase {
        const char* Name;
        std::string Body;
        std::string ContentType;
        bool FailCommit;
        int Status;
        std::string Answer;  // "remdb-rows-affected" on success, else the error message
        int Executions, Begins, Commits, Rollbacks;
        // A failure at a row: that row, and the rows affected that stay ("" when none failed).
        const char* FailedRow = "";
        const char* Kept = "";
    };
    const std::string rowError = "Exception Class: EDatabaseError \r\nMessage: Scripted row failure";
    // Failed rows are numbered from 0. With "a", "b", "fail", "c" the first two rows run, row 2
    // fails, "c" is never tried, and the commit keeps 2 rows. When the first row fails, the
    // transaction is still ended by a commit, with nothing in it. When the commit itself fails, a
    // rollback follows and the kept count drops to 0, while the failed row is still named.
    const TCase cases[] = {
        {"rows commit once", BatchOfIntegers({1, 0, 2, 5}), BatchType, false, 200, "8", 4, 1, 1, 0},
        {"no records", TRequestBody::Batch("update", 1).Bytes(), BatchType, false, 200, "1", 1, 1, 1, 0},
        {"array size 0 opens none",
         TRequestBody::Batch("update", 0).Record("x", dbaccess::ftInteger).Bytes(), BatchType, false, 200, "0", 0, 0,
         0, 0},
        {"single form autocommits in the driver", TRequestBody::Single("update").Integer("n", 1).Bytes(), "", false,
         200, "1", 1, 0, 0, 0},
        {"failing row commits the rows before it", BatchOfTexts({"a", "b", "fail", "c"}), BatchType, false, 500,
         rowError, 2, 1, 1, 0, "2", "2"},
        {"failing first row", BatchOfTexts({"fail", "a"}), BatchType, false, 500, rowError, 0, 1, 1, 0, "0", "0"},
        {"failed commit after the last row rolls back", BatchOfIntegers({1, 1}), BatchType, true, 500,
         "Exception Class: EDatabaseError \r\nMessage: Scripted commit failure", 2, 1, 0, 1},
        {"failed commit after a failing row names both", BatchOfTexts({"a", "fail"}), BatchType, true, 500,
         rowError + " (the rows before it were rolled back because their commit failed: Scripted commit failure)", 1,
         1, 0, 1, "1", "0"},
    };
    // Counts the databases that report a transaction while a statement executes. It is atomic
    // because the hook need not run on the test's own thread.
    std::atomic<int> seenInTransaction{0};
    server.Counters->DuringExecute = [&] {
        server.Module().ForEachDatabase([&](TRemoteDatabase& db) { seenInTransaction += db.InTransaction(); });
    };
    for (const auto& c : cases) {
        auto& counters = *server.Counters;
        // Set for every case, so a scripted commit failure does not carry over to the next one.
        counters.FailCommit = c.FailCommit;
        const int executions = counters.Executions, begins = counters.Begins, commits = counters.Commits,
                  rollbacks = counters.Rollbacks;
        auto result = Execute(c.Body, c.ContentType);
        EXPECT_EQ(result.status, c.Status) << c.Name << ": " << result.body;
        // One column serves both outcomes: the header on success, the whole error text on failure.
        EXPECT_EQ(c.Status == 200 ? result.Header("remdb-rows-affected") : result.body, c.Answer) << c.Name;
        EXPECT_EQ(result.Header("remdb-failed-row"), c.FailedRow) << c.Name;
        // A failed batch may still have committed rows, so the client learns from this header how
        // many stay.
        if (c.Status != 200) {
            EXPECT_EQ(result.Header("remdb-rows-affected"), c.Kept) << c.Name;
        }
        EXPECT_EQ(counters.Executions - executions, c.Executions) << c.Name;
        EXPECT_EQ(counters.Begins - begins, c.Begins) << c.Name;
        EXPECT_EQ(counters.Commits - commits, c.Commits) << c.Name;
        EXPECT_EQ(counters.Rollbacks - rollbacks, c.Rollbacks) << c.Name;
        // The client began no transaction, so its commit must be refused. It would succeed if the
        // batch had left its own transaction open or visible.
        EXPECT_EQ(server.Post("/commit", {{"remdb-db-id", id}}).status, 500) << c.Name;
    }
    EXPECT_EQ(seenInTransaction, 0);
}

TEST_F(StatementTest, BatchInAClientTransactionLeavesItToTheClient) {
    const TestHeaders headers{{"remdb-db-id", id}};
    ASSERT_EQ(server.Post("/begin", headers).status, 200);
    EXPECT_EQ(Execute(BatchOfIntegers({1, 2}), BatchType).Header("remdb-rows-affected"), "3");
    // The failing batch must not end the client's transaction either way: the counters below still
    // show only the client's begin, and the client's commit then works.
    EXPECT_EQ(Execute(BatchOfTexts({"a", "fail"}), BatchType).status, 500);
    EXPECT_EQ(server.Counters->Begins, 1);
    EXPECT_EQ(server.Counters->Commits, 0);
    EXPECT_EQ(server.Counters->Rollbacks, 0);
    EXPECT_EQ(server.Post("/commit", headers).status, 200);
    EXPECT_EQ(server.Counters->Commits, 1);
}

// Records what the hooks are shown for one "execute" and one "open". The list is declared before
// the server, so it outlives the hooks that write to it.
TEST(StatementHooksTest, HooksSeeOperationTextAndParameters) {
    std::vector<std::string> calls;
    TEngineServer server([&](TRemoteDBModule& m) {
        auto record = [&](const char* when) {
            // The list is held by reference and the label by value, because the hook runs long
            // after the configuring function has returned.
            return [&calls, when](const IPtr<IStatementInfo>& info) {
                calls.push_back(std::string(when) + " " + std::to_string(static_cast<int>(info->GetOperation())) +
                                " " + info->GetSql() + " params=" + std::to_string(info->GetParams().size()) +
                                " dataset=" + (info->GetDataset() ? "yes" : "no") +
                                " db=" + (info->GetDatabase()->GetId().empty() ? "none" : "set"));
            };
        };
        m.SetBeforeStatement(record("before"));
        m.SetAfterStatement(record("after"));
    });
    const std::string id = server.NewDatabase();
    server.Post("/execute", {{"remdb-db-id", id}}, TRequestBody::Single("update").Integer("n", 1).Bytes());
    server.Post("/open", {{"remdb-db-id", id}}, TRequestBody::Single("select").Bytes());
    // Each request calls the two hooks in order and with the same details. The dataset is already
    // there before an "open" runs, and an "execute" has none even afterwards.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "before 1 update params=1 dataset=no db=set", "after 1 update params=1 dataset=no db=set",
                         "before 0 select params=0 dataset=yes db=set", "after 0 select params=0 dataset=yes db=set"}));
}

}  // namespace
}  // namespace quillon::remotedb::testing
