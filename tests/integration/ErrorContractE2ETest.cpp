// What an answer tells a client program beside status and body, against the real QuillonAppserver
// binary on an embedded database: the error's code (a SQLSTATE or one of ours) and the database's
// error number, buffered as headers and chunked as trailers; the transaction state after each
// kind of request; the row a batch failed at; Retry-After on a refused creation; the capabilities.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FirebirdTestSupport.h"
#include "client/RequestBody.h"
#include "client/ResponseReader.h"
#include "dbaccess/FieldType.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "protocol/Wire.h"
#include "support/HttpTestClient.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;
using client::TRequestBody;

class ErrorContractE2E : public ::testing::Test {
protected:
    void SetUp() override { Start(""); }
    void Start(const std::string& appserverLines) {
        std::string ini = "[Appserver]\nHTTPPort=" + std::to_string(port_) + "\n" + appserverLines + "\n[Parameter]\n";
        for (const auto& line : database_.ConnectionParams()) ini += line + "\n";
        server_.WriteConfig(ini);
        ASSERT_TRUE(server_.Start()) << server_.Stderr();
    }
    std::string NewDatabase() const {
        const HttpResult created = SendTo(port_, "POST", "/", {});
        EXPECT_EQ(created.status, 201) << created.error << created.body;
        EXPECT_EQ(created.Header("remdb-transaction"), "none");
        return created.Header("remdb-db-id");
    }
    HttpResult Command(const std::string& id, const std::string& command, std::string body = {}, TestHeaders extra = {}) const {
        extra.emplace_back("remdb-db-id", id);
        extra.emplace_back("remdb-db-recreate", "deny");
        HttpTestRequest request;
        request.port = port_;
        request.method = "POST";
        request.path = "/" + command;
        request.headers = std::move(extra);
        request.body = std::move(body);
        request.timeout = 60s;
        return Send(request);
    }
    // A count through the server, which holds the embedded database.
    std::int64_t Count(const std::string& id, const std::string& sql) const {
        const HttpResult answer = Sql(id, "open", sql);
        const auto rows = client::DecodeData(answer.body, 1);
        EXPECT_TRUE(!rows.Error && rows.Rows.size() == 1) << answer.body;
        return rows.Rows.empty() ? -1 : rows.Rows[0][0].AsInt64();
    }
    HttpResult Sql(const std::string& id, const std::string& command, const std::string& sql, TestHeaders extra = {}) const {
        return Command(id, command, TRequestBody::Single(sql).Bytes(), std::move(extra));
    }

    testfb::TTestDatabase database_{{"create table r (id integer not null primary key, n integer)",
                                     "insert into r (id, n) values (1, 0)"}};
    TAppserverProcess server_;
    std::uint16_t port_ = FreePort();
};

// Each failure, buffered (a 500 with headers) and chunked (the in-band record, unchanged, then
// trailers that the answer's headers announced).
TEST_F(ErrorContractE2E, EveryErrorCarriesItsCodeBufferedAndChunked) {
    const std::string id = NewDatabase();
    TRequestBody unknownType = TRequestBody::Single("select id from r where id = :id");
    unknownType.Record("id", 99).Value(std::string(4, '\0'));
    struct TCase {
        const char* Name;
        std::string Command;
        std::string Body;
        std::string Code;
        bool Gds;  // the database's error number comes along
    };
    const std::vector<TCase> cases = {
        {"unknown table", "open", TRequestBody::Single("select * from no_such_table").Bytes(), "42S02", true},
        {"constraint violation", "execute", TRequestBody::Single("insert into r (id) values (1)").Bytes(), "23000", true},
        {"malformed body", "open", std::string("\x05\x00\x00\x00", 4), "malformed-body", false},
        {"unknown type code", "open", unknownType.Bytes(), "unknown-type", false},
        {"unknown parameter", "open",
         TRequestBody::Single("select id from r").Integer("nowhere", 1).Bytes(), "parameter-not-found", false},
        {"statement without rows", "open", TRequestBody::Single("update r set n = n where id = 0").Bytes(), "no-rows", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const HttpResult buffered = Command(id, c.Command, c.Body);
        EXPECT_EQ(buffered.status, 500) << buffered.body;
        EXPECT_EQ(buffered.Header("remdb-error-code"), c.Code) << buffered.body;
        EXPECT_EQ(!buffered.Header("remdb-error-gds").empty(), c.Gds) << buffered.Header("remdb-error-gds");
        EXPECT_EQ(buffered.Header("remdb-transaction"), "none");
        EXPECT_EQ(buffered.body.rfind("Exception Class: ", 0), 0u) << buffered.body;  // the body as ever
        if (c.Command != "open" || c.Code == "malformed-body" || c.Code == "unknown-type") continue;

        const HttpResult chunked = Command(id, c.Command, c.Body, {{"te", "chunked"}});
        EXPECT_EQ(chunked.status, 200);
        EXPECT_TRUE(chunked.chunked);
        EXPECT_NE(chunked.Header("Trailer").find("remdb-error-code"), std::string::npos);
        ASSERT_GE(chunked.body.size(), 4u);
        EXPECT_EQ(chunked.body.substr(0, 4), std::string("\xFE\xFF\xFF\xFF", 4));  // the error record
        EXPECT_EQ(chunked.Trailer("remdb-error-code"), c.Code);
        EXPECT_EQ(chunked.Trailer("remdb-transaction"), "none");
    }
    // A chunked answer that succeeds says its state in its headers and in its trailer.
    const HttpResult rows = Sql(id, "open", "select id from r", {{"te", "chunked"}});
    EXPECT_EQ(rows.status, 200);
    EXPECT_EQ(rows.Header("remdb-transaction"), "none");
    EXPECT_EQ(rows.Trailer("remdb-error-code"), "");

    const HttpResult noTransaction = Command(id, "commit");
    EXPECT_EQ(noTransaction.status, 500);
    EXPECT_EQ(noTransaction.Header("remdb-error-code"), "no-transaction");

    // The refusals of HTTP say theirs.
    EXPECT_EQ(Command(id, "nosuchcommand").Header("remdb-error-code"), "unknown-command");
    EXPECT_EQ(Command(id, "a/b").Header("remdb-error-code"), "bad-request");
    EXPECT_EQ(SendTo(port_, "GET", "/open", {}).Header("remdb-error-code"), "method-not-allowed");

    const HttpResult gone = Command("00000000-0000-0000-0000-000000000000", "open");
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.Header("remdb-error-code"), "unknown-database");
    EXPECT_EQ(gone.Header("remdb-transaction"), "none");
}

// The transaction header says what is true after the request: after begin, commit, rollback, an
// SQL error inside the transaction, a failed commit and a lost connection.
TEST_F(ErrorContractE2E, EveryAnswerSaysWhetherTheTransactionIsOpen) {
    const std::string id = NewDatabase();
    const std::string killer = NewDatabase();
    const auto state = [](const HttpResult& answer) { return answer.Header("remdb-transaction"); };

    EXPECT_EQ(state(Command(id, "begin")), "open");
    const HttpResult sqlError = Sql(id, "execute", "insert into r (id) values (1)");
    EXPECT_EQ(sqlError.status, 500);
    EXPECT_EQ(state(sqlError), "open");  // the statement's changes only are undone
    EXPECT_EQ(state(Sql(id, "execute", "insert into r (id) values (2)")), "open");
    EXPECT_EQ(state(Command(id, "commit")), "none");
    EXPECT_EQ(state(Command(id, "begin")), "open");
    EXPECT_EQ(state(Command(id, "rollback")), "none");
    EXPECT_EQ(state(Command(id, "config")), "none");

    // The administrator's kill of the attachment: the next request of the transaction finds the
    // connection lost, and with it the transaction; so does a commit.
    for (const char* ending : {"execute", "commit"}) {
        SCOPED_TRACE(ending);
        const std::string victim = NewDatabase();
        EXPECT_EQ(state(Command(victim, "begin")), "open");
        EXPECT_EQ(state(Sql(victim, "execute", "update r set n = n + 1 where id = 1")), "open");
        EXPECT_EQ(Sql(killer, "execute", "delete from mon$attachments where mon$attachment_id <> current_connection "
                                         "and mon$system_flag = 0").status,
                  200);
        const HttpResult lost = std::string(ending) == "commit" ? Command(victim, "commit")
                                                                : Sql(victim, "execute", "update r set n = 0 where id = 1");
        EXPECT_EQ(lost.status, 500) << lost.body;
        EXPECT_EQ(lost.Header("remdb-error-code"), "connection-lost") << lost.body;
        EXPECT_EQ(state(lost), "none");
        EXPECT_EQ(Command(victim, "begin").status, 410);
    }
}

// Two remote databases change the same row: the second waits for the first, which commits; the
// second's update then conflicts (a SQLSTATE of class 40: retry the transaction).
TEST_F(ErrorContractE2E, ALockConflictSaysSerializationFailure) {
    const std::string first = NewDatabase();
    const std::string second = NewDatabase();
    ASSERT_EQ(Command(first, "begin").status, 200);
    ASSERT_EQ(Command(second, "begin").status, 200);
    ASSERT_EQ(Sql(first, "execute", "update r set n = 1 where id = 1").status, 200);
    auto waiting = std::async(std::launch::async, [&] { return Sql(second, "execute", "update r set n = 2 where id = 1"); });
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(Command(first, "commit").status, 200);
    const HttpResult conflict = waiting.get();
    EXPECT_EQ(conflict.status, 500) << conflict.body;
    EXPECT_EQ(conflict.Header("remdb-error-code").substr(0, 2), "40") << conflict.Header("remdb-error-code");
    EXPECT_EQ(conflict.Header("remdb-transaction"), "open");
    EXPECT_EQ(Command(second, "rollback").status, 200);
}

// A batch that fails at a row says which, and how many rows affected stay: outside a transaction
// the rows before it were committed; inside one they stay in it.
TEST_F(ErrorContractE2E, AFailedBatchNamesItsRowAndTheRowsThatStay) {
    const std::string id = NewDatabase();
    const auto batch = [&](std::vector<std::int32_t> ids) {
        TRequestBody body = TRequestBody::Batch("insert into r (id) values (?)", static_cast<std::int32_t>(ids.size()));
        body.Record("", dbaccess::ftInteger);
        for (std::int32_t value : ids) body.Value(client::wire::Int32(value));
        return Command(id, "execute", body.Bytes(),
                       {{"content-type", std::string(protocol::kBatchParamsContentType)}});
    };
    const HttpResult outside = batch({10, 11, 1, 12});
    EXPECT_EQ(outside.status, 500);
    EXPECT_EQ(outside.Header("remdb-failed-row"), "2");
    EXPECT_EQ(outside.Header("remdb-rows-affected"), "2");
    EXPECT_EQ(outside.Header("remdb-error-code"), "23000");
    EXPECT_EQ(Count(id, "select count(*) from r where id in (10, 11, 12)"), 2);

    ASSERT_EQ(Command(id, "begin").status, 200);
    const HttpResult inside = batch({20, 1});
    EXPECT_EQ(inside.Header("remdb-failed-row"), "1");
    EXPECT_EQ(inside.Header("remdb-rows-affected"), "1");
    EXPECT_EQ(inside.Header("remdb-transaction"), "open");
    ASSERT_EQ(Command(id, "commit").status, 200);
    EXPECT_EQ(Count(id, "select count(*) from r where id = 20"), 1);

    const HttpResult fine = batch({30, 31});
    EXPECT_EQ(fine.status, 200);
    EXPECT_FALSE(fine.HasHeader("remdb-failed-row"));
    EXPECT_EQ(fine.Header("remdb-rows-affected"), "2");
}

TEST_F(ErrorContractE2E, ARefusedCreationSaysWhenToRetryAndConfigSaysWhatTheServerOffers) {
    ASSERT_EQ(server_.Stop(SIGTERM), 0);
    Start("MaxDatabases=1");
    const std::string id = NewDatabase();
    const HttpResult refused = SendTo(port_, "POST", "/", {});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.Header("Retry-After"), "2");
    EXPECT_EQ(refused.Header("remdb-error-code"), "limit-reached");

    const HttpResult config = Command(id, "config");
    EXPECT_EQ(config.status, 200);
    EXPECT_EQ(config.body.rfind("{\"config\":{\"version\":3,", 0), 0u) << config.body;
    EXPECT_EQ(config.Header("remdb-capabilities"), std::string(protocol::kCapabilities));
}

}  // namespace
}  // namespace quillon::testing
