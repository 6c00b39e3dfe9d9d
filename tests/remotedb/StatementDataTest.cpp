// The answers of "fields", "open" and "openfields": buffered or chunked, deflated or not, and
// how a failure shows in each mode.

#include <gtest/gtest.h>

#include "EngineServer.h"
#include "client/RequestBody.h"
#include "client/ResponseReader.h"
#include "common/Exception.h"

namespace quillon::remotedb::testing {
namespace {

using quillon::client::TRequestBody;
using quillon::testing::Inflate;

// Gives each test a server of its own with one remote database. The checks after the test read the
// server's live counters, so a request that keeps its statement or dataset fails the test even
// when its answer was right, and this covers the requests that fail on purpose too.
class StatementDataTest : public ::testing::Test {
protected:
    void SetUp() override { id = server.NewDatabase(); }
    void TearDown() override {
        EXPECT_EQ(server.Counters->StatementsAlive, 0);
        EXPECT_EQ(server.Counters->DatasetsOpen, 0);
    }

    // Sends one SQL text in the single form. The extra headers follow the database id, so a test
    // names only those that choose the mode of the answer.
    HttpResult Query(const std::string& command, const std::string& sql, TestHeaders extra = {}) {
        TestHeaders headers{{"remdb-db-id", id}};
        headers.insert(headers.end(), extra.begin(), extra.end());
        return server.Post(command, headers, TRequestBody::Single(sql).Bytes());
    }

    TEngineServer server;
    std::string id;
};

const std::vector<quillon::client::TFieldDesc> FakeFields{{"ID", dbaccess::ftInteger, 0, 0, true},
                                                           {"NAME", dbaccess::ftWideString, 0, 10, false}};

TEST_F(StatementDataTest, EveryModeDeliversTheSameRows) {
    struct TMode {
        const char* Name;
        TestHeaders Headers;
        bool Chunked;
        bool Deflated;
    };
    // The last two modes mark the limit of the choice: a header counts only when its whole value
    // is the one expected word, in capitals or not. A list such as "gzip, deflate" gives the plain
    // buffered answer.
    const TMode modes[] = {
        {"buffered", {}, false, false},
        {"chunked", {{"te", "chunked"}}, true, false},
        {"deflate", {{"accept-encoding", "DEFLATE"}}, false, true},
        {"chunked deflate", {{"te", "Chunked"}, {"accept-encoding", "deflate"}}, true, true},
        {"deflate among others is ignored", {{"accept-encoding", "gzip, deflate"}}, false, false},
        {"te with more than chunked is ignored", {{"te", "chunked, trailers"}}, false, false},
    };
    for (const auto& mode : modes) {
        auto result = Query("/openfields", "select rows 2000", mode.Headers);
        ASSERT_EQ(result.status, 200) << mode.Name << ": " << result.body;
        EXPECT_EQ(result.Header("content-type"), "application/vnd.varnel.remdb.datafields") << mode.Name;
        EXPECT_EQ(result.chunked, mode.Chunked) << mode.Name;
        EXPECT_EQ(result.HasHeader("content-length"), !mode.Chunked) << mode.Name;
        EXPECT_EQ(result.Header("content-encoding"), mode.Deflated ? "deflate" : "") << mode.Name;
        // Deflated rows are left out because such repetitive text may shrink into a single chunk.
        if (mode.Chunked && !mode.Deflated) {  // about 68 KB: streamed in several chunks
            EXPECT_GT(result.chunkSizes.size(), 1u) << mode.Name;
        }
        // The chunk framing is already gone from the body, so deflate is the only layer left to
        // undo.
        const std::string body = mode.Deflated ? Inflate(result.body) : result.body;
        auto decoded = quillon::client::DecodeFieldsData(body);
        // The message is built only when the check fails, so the missing error is not dereferenced
        // on success.
        EXPECT_FALSE(decoded.Error) << mode.Name << ": " << *decoded.Error;
        EXPECT_EQ(decoded.Fields, FakeFields) << mode.Name;
        // Stops the test on a short answer, because the checks below index row 1999. That row
        // holds 2000, as the ids count from 1.
        ASSERT_EQ(decoded.Rows.size(), 2000u) << mode.Name;
        EXPECT_EQ(decoded.Rows[1999][0].AsInt32(), 2000) << mode.Name;
        EXPECT_EQ(decoded.Rows[1999][1].AsUtf16Text(), "row2000") << mode.Name;
    }
}

TEST_F(StatementDataTest, CommandsAndTheirBodies) {
    auto fields = Query("/fields", "select");
    EXPECT_EQ(fields.Header("content-type"), "application/vnd.varnel.remdb.fields");
    EXPECT_EQ(quillon::client::DecodeFields(fields.body).Fields, FakeFields);

    auto open = Query("/open", "select rows 3");
    EXPECT_EQ(open.Header("content-type"), "application/vnd.varnel.remdb.data");
    // This body carries no field descriptions, so the decoder must be told the number of columns.
    EXPECT_EQ(quillon::client::DecodeData(open.body, 2).Rows.size(), 3u);

    // Without rows this command sends no end mark at all: the body is empty and the status alone
    // tells success.
    auto empty = Query("/open", "select rows 0");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.Header("content-length"), "0");

    // Deflating nothing still yields a zlib header and checksum, so the body has bytes although it
    // inflates to nothing.
    auto emptyDeflated = Query("/open", "select rows 0", {{"accept-encoding", "deflate"}});
    EXPECT_FALSE(emptyDeflated.body.empty());
    EXPECT_EQ(Inflate(emptyDeflated.body), "");

    // Unlike "open", this command closes its body with four 0xFF bytes even when there are no
    // rows.
    auto openFieldsEmpty = Query("/openfields", "select rows 0");
    EXPECT_EQ(openFieldsEmpty.body.substr(openFieldsEmpty.body.size() - 4), std::string(4, '\xFF'));
    EXPECT_EQ(quillon::client::DecodeFieldsData(openFieldsEmpty.body).Rows.size(), 0u);
}

// Builds the record that reports a failure inside a body: four marker bytes, the text's length as
// four bytes with the lowest first, then the text. The 37 characters of "EDatabaseError: Scripted
// open failure" give 25 00 00 00.
std::string ErrorRecord(const std::string& text) {
    std::string record("\xFE\xFF\xFF\xFF", 4);
    const auto length = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>(length >> (8 * i)));
    return record + text;
}

TEST_F(StatementDataTest, FailureIsInBandWhenChunkedAndA500Otherwise) {
    // Here even a failure before the first row comes with status 200, so a client that reads
    // chunks must look for the record and not rely on the status.
    auto chunked = Query("/open", "select failopen", {{"te", "chunked"}});
    EXPECT_EQ(chunked.status, 200);
    EXPECT_EQ(chunked.body, ErrorRecord("EDatabaseError: Scripted open failure"));

    auto buffered = Query("/open", "select failopen");
    EXPECT_EQ(buffered.status, 500);
    EXPECT_EQ(buffered.Header("content-type"), "text/plain");
    EXPECT_EQ(buffered.body, "Exception Class: EDatabaseError \r\nMessage: Scripted open failure");

    // The error text replaces the buffered answer and goes out plain, although the client accepts
    // deflate.
    auto bufferedDeflate = Query("/open", "select failopen", {{"accept-encoding", "deflate"}});
    EXPECT_EQ(bufferedDeflate.status, 500);
    EXPECT_FALSE(bufferedDeflate.HasHeader("content-encoding"));
}

TEST_F(StatementDataTest, FailurePartwayKeepsTheRowsSentAndEndsWithTheRecord) {
    auto result = Query("/open", "select rows 5000 failat 4000", {{"te", "chunked"}, {"accept-encoding", "deflate"}});
    EXPECT_EQ(result.status, 200);
    // The body ends properly in spite of the failure, so a client can tell a failed fetch from a
    // lost connection.
    EXPECT_TRUE(result.terminatingChunk);
    auto decoded = quillon::client::DecodeData(Inflate(result.body), 2);
    // The fetch fails at row 4000, so rows 1 to 3999 must have arrived before the record.
    EXPECT_EQ(decoded.Rows.size(), 3999u);
    ASSERT_TRUE(decoded.Error);
    EXPECT_EQ(*decoded.Error, "EDatabaseError: Scripted fetch failure");
}

TEST(StatementDataLevel, TheModulesDeflateLevelIsUsed) {
    // The level is set while the server is being configured, which is why this test does not use
    // the fixture. A refused level must leave the earlier one in force.
    TEngineServer server([](TRemoteDBModule& module) {
        EXPECT_EQ(module.DeflateLevel(), -1);
        EXPECT_THROW(module.SetDeflateLevel(10), Exception);
        EXPECT_EQ(module.DeflateLevel(), -1);
        module.SetDeflateLevel(0);
    });
    const std::string id = server.NewDatabase();
    for (const auto& extra : {TestHeaders{}, TestHeaders{{"te", "chunked"}}}) {
        TestHeaders headers{{"remdb-db-id", id}, {"accept-encoding", "deflate"}};
        headers.insert(headers.end(), extra.begin(), extra.end());
        auto result = server.Post("/open", headers, TRequestBody::Single("select rows 3000").Bytes());
        ASSERT_EQ(result.status, 200) << result.body;
        ASSERT_GE(result.body.size(), 2u);
        EXPECT_EQ(result.body.substr(0, 2), "\x78\x01");  // stored, not compressed
        const std::string rows = Inflate(result.body);
        // Stored blocks only add a header and a checksum, so the body is longer than its rows;
        // real compression of 3000 similar rows would make it shorter.
        EXPECT_GT(result.body.size(), rows.size());
        EXPECT_EQ(quillon::client::DecodeData(rows, 2).Rows.size(), 3000u);
    }
}

}  // namespace
}  // namespace quillon::remotedb::testing
