// Rows read ahead on a second thread, on a real embedded database: every row in order across
// many blocks, an error at row N after exactly the rows before it, and a cancellation reaching a
// fetch that runs on the fetch thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "FirebirdTestSupport.h"
#include "dbaccess/DatabaseError.h"
#include "firebird/FirebirdConnection.h"
#include "firebird/FirebirdQuery.h"

using namespace quillon::dbaccess;
using namespace quillon::firebird;
using quillon::testfb::TTestDatabase;

namespace {

constexpr int kRows = 5000;  // with 2,000-character rows many blocks of the fetch thread

class FirebirdFetchAheadTest : public ::testing::Test {
protected:
    // Whatever this machine's default: every test here reads ahead.
    FirebirdFetchAheadTest() { connection_.SetFetchAhead(true); }

    // Reads the rows of `sql`, checking each is the next number with its wide text; the count read
    // before the end or the error, which `error` receives.
    int ReadNumbered(const std::string& sql, std::string* error = nullptr) {
        TFirebirdQuery q(&connection_);
        q.SetCommandText(sql);
        int read = 0;
        try {
            for (q.Open(); !q.Eof(); q.Next()) {
                ++read;
                EXPECT_EQ(q.Field(0).Value(), Variant(std::int32_t{read}));
                if (q.Field(0).Value() != Variant(std::int32_t{read})) break;
            }
        } catch (const EDatabaseError& e) {
            if (!error) throw;
            *error = e.what();
        }
        return read;
    }

    TTestDatabase db_{{"create exception row_failed 'row failed'",
                       "create procedure numbered (fail_at integer) returns (n integer, s varchar(2000)) as begin "
                       "n = 1; while (n <= " + std::to_string(kRows) + ") do begin "
                       "if (n = fail_at) then exception row_failed; s = lpad('', 2000, 'x'); suspend; n = n + 1; "
                       "end end",
                       "create procedure stalls_after (k integer) returns (n integer) as declare i bigint = 0; begin "
                       "n = 1; while (n <= k) do begin suspend; n = n + 1; end "
                       "while (i < 10000000000) do i = i + 1; suspend; end"}};
    TFirebirdConnection connection_{db_.ConnectionParams()};
};

TEST_F(FirebirdFetchAheadTest, EveryRowArrivesInOrder) {
    EXPECT_EQ(ReadNumbered("select n, s from numbered(0)"), kRows);
    EXPECT_EQ(ReadNumbered("select n, s from numbered(0) rows 3"), 3);  // ends before the thread starts
}

TEST_F(FirebirdFetchAheadTest, AnErrorArrivesAfterTheRowsBeforeIt) {
    for (int failAt : {2, 65, 66, 1000, kRows}) {
        std::string error;
        EXPECT_EQ(ReadNumbered("select n, s from numbered(" + std::to_string(failAt) + ")", &error), failAt - 1);
        EXPECT_NE(error.find("row failed"), std::string::npos) << failAt << ": " << error;
    }
    EXPECT_EQ(ReadNumbered("select n, s from numbered(0)"), kRows);  // the connection goes on
}

TEST_F(FirebirdFetchAheadTest, ACancellationReachesTheFetchThread) {
    constexpr int kFast = 300;
    TFirebirdQuery q(&connection_);
    q.SetCommandText("select n from stalls_after(" + std::to_string(kFast) + ")");
    q.Open();
    for (int i = 1; i < kFast; ++i) q.Next();  // the fetch thread now stalls in the loop
    std::atomic<bool> ended{false};
    std::thread canceller([&] {
        while (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            connection_.CancelOperation();
        }
    });
    bool cancelled = false;
    try {
        q.Next();
        q.Next();
    } catch (const EDatabaseError& e) {
        cancelled = e.Cancelled();
        EXPECT_TRUE(cancelled) << e.what();
    }
    ended = true;
    canceller.join();
    EXPECT_TRUE(cancelled);
    q.Close();
    connection_.ResetCancel();
    EXPECT_EQ(ReadNumbered("select n, s from numbered(0) rows 100"), 100);
}

}  // namespace
