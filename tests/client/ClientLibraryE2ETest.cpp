// The client library against the real server binary: typed values of every column type the
// server sends, parameters, batches, transactions, server errors, deflate, TLS, credentials and
// cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DemoServer.h"
#include "client/ClientError.h"
#include "client/Session.h"

namespace {

using namespace quillon;
using client::TParams;
using client::TSession;
using client::TSessionOptions;
using quillon::testing::TDemoServer;

// The tests of this suite share one server and its database, so whatever a test leaves behind is
// seen by the next. Orders added here use ids from 100 up and are deleted again; changes to
// existing rows are rolled back or write the old value.
class ClientLibraryE2E : public ::testing::Test {
protected:
    // gtest calls this once before the suite's first test. Options reads server_, so it works only
    // between this call and TearDownTestSuite.
    static void SetUpTestSuite() { server_ = new TDemoServer(); }
    static void TearDownTestSuite() { delete server_; }
    static TSessionOptions Options(bool deflate = false) {
        TSessionOptions options;
        options.Url = server_->Url();
        options.Deflate = deflate;
        return options;
    }

    static TDemoServer* server_;
};
TDemoServer* ClientLibraryE2E::server_ = nullptr;

struct TTypeCase {
    const char* Expression;
    std::uint8_t Type;
    const char* Text;
    client::TValue::TKind Kind;
};

// rdb$database is Firebird's table with exactly one row, so each expression yields one row and the
// second Next must return false.
TEST_F(ClientLibraryE2E, EveryColumnTypeReadsBackAsItsExactText) {
    using K = client::TValue::TKind;
    // The text keeps what the column type implies: numeric(18,4) shows all four decimals, char(4)
    // is padded with blanks, and bytes appear as hex after \x. A null keeps its column's type and
    // has an empty text, so only its kind tells it from an empty string.
    const std::vector<TTypeCase> cases = {
        {"cast(-7 as smallint)", dbaccess::ftSmallint, "-7", K::Integer},
        {"cast(2147483647 as integer)", dbaccess::ftInteger, "2147483647", K::Integer},
        {"cast(-9000000000000 as bigint)", dbaccess::ftLargeint, "-9000000000000", K::Integer},
        {"cast(-123.4500 as numeric(18,4))", dbaccess::ftFMTBcd, "-123.4500", K::Decimal},
        {"cast(0.1 as double precision)", dbaccess::ftFloat, "0.1", K::Float},
        {"cast('2024-02-29' as date)", dbaccess::ftDate, "2024-02-29", K::Temporal},
        {"cast('13:14:15.678' as time)", dbaccess::ftTime, "13:14:15.678", K::Temporal},
        {"cast('0001-01-01 00:00:00' as timestamp)", dbaccess::ftTimeStamp, "0001-01-01 00:00:00", K::Temporal},
        {"true", dbaccess::ftBoolean, "true", K::Boolean},
        {"cast('Grüße €' as varchar(20))", dbaccess::ftWideString, "Grüße €", K::Text},
        {"cast('ab' as char(4))", dbaccess::ftFixedWideChar, "ab  ", K::Text},
        {"cast('Zoë' as blob sub_type text)", dbaccess::ftWideMemo, "Zoë", K::Text},
        {"cast(x'00FF41' as varchar(5) character set octets)", dbaccess::ftVarBytes, "\\x00ff41", K::Binary},
        {"cast(null as integer)", dbaccess::ftInteger, "", K::Null},
    };
    TSession session(Options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expression);
        auto rows = session.Query(std::string("select ") + c.Expression + " as v from rdb$database");
        ASSERT_EQ(rows->Fields().size(), 1u);
        EXPECT_EQ(rows->Fields()[0].DataType, c.Type);
        ASSERT_TRUE(rows->Next());
        EXPECT_EQ(rows->Value(0).Kind(), c.Kind);
        EXPECT_EQ(rows->Value(0).Text(), c.Text);
        EXPECT_FALSE(rows->Next());
    }
}

TEST_F(ClientLibraryE2E, ParametersBatchesAndTransactionsReachTheDatabase) {
    TSession session(Options(true));
    // Clears rows that an aborted earlier run may have left, as their ids would collide with the
    // batch.
    session.Execute("delete from orders where id >= 100");
    client::TBatch batch;
    // Row values are matched to these columns by position, and the columns to the statement's
    // parameters by name. Each Row therefore needs its values in this order; std::nullopt sends a
    // null.
    batch.Column("id", dbaccess::ftInteger).Column("total", dbaccess::ftFMTBcd).Column("note", dbaccess::ftWideString);
    batch.Row({client::wire::Int32(100), client::wire::Bcd("10.05"), std::string("Grüße")});
    batch.Row({client::wire::Int32(101), client::wire::Bcd("-0.50"), std::nullopt});
    EXPECT_EQ(session.ExecuteBatch("insert into orders (id, customer_id, ordered_at, total, note)"
                                   " values (:id, 1, current_timestamp, :total, :note)", batch), 2);

    auto rows = session.Query("select id, total, note from orders where id >= :low order by id",
                              TParams().Integer("low", 100));
    std::vector<std::string> seen;
    while (rows->Next())
        seen.push_back(rows->Value(0).Text() + " " + rows->Value(1).Text() + " " +
                       (rows->Value(2).IsNull() ? "NULL" : rows->Value(2).Text()));
    EXPECT_EQ(seen, (std::vector<std::string>{"100 10.05 Grüße", "101 -0.50 NULL"}));

    session.Begin();
    EXPECT_TRUE(session.InTransaction());
    // The parameter is named without its colon. The 1 is the number of rows changed inside the
    // transaction; the count after the rollback, asked through the server object and not this
    // session, finds the old note again.
    EXPECT_EQ(session.Execute("update orders set note = :n where id = 100", TParams().Text("n", "changed")), 1);
    session.Rollback();
    EXPECT_EQ(server_->QueryInt("select count(*) from orders where id = 100 and note = 'Grüße'"), 1);
    session.Begin();
    session.Execute("delete from orders where id >= :low", TParams().Integer("low", 100));
    session.Commit();
    EXPECT_FALSE(session.InTransaction());
    EXPECT_EQ(server_->QueryInt("select count(*) from orders where id >= 100"), 0);

    const client::TServerConfig config = session.Config();
    EXPECT_EQ(config.Version, 3);
    // The session sets no time-out of its own; 300000 ms equals the service's default Timeout of
    // 300 s.
    EXPECT_EQ(config.InstanceTimeoutMs, 300000);
}

// Kind, message and code: the code of a streamed error comes from the answer's trailer.
TEST_F(ClientLibraryE2E, ServerErrorsCarryTheServersMessageAndCodeAndLeaveTheSessionUsable) {
    TSession session(Options());
    try {
        // The error has to come from Query itself, before any Next: if Query returned, FAIL would
        // end the test.
        session.Query("select * from no_such_table");
        FAIL() << "no error";
    } catch (const client::EServerError& e) {
        EXPECT_EQ(e.Kind(), "EDatabaseError");
        EXPECT_EQ(e.Code(), "42S02");
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
    }
    try {
        // No Begin came before, so the server refuses the commit. Its code is a word here and not
        // an SQLSTATE, so callers must treat codes as text.
        session.Commit();
        FAIL() << "no error";
    } catch (const client::EServerError& e) {
        EXPECT_STREQ(e.what(), "Cannot commit. Database is not in a transaction.");
        EXPECT_EQ(e.Kind(), "Exception");
        EXPECT_EQ(e.Code(), "no-transaction");
    }
    // An error in the middle of the rows: the rows before it arrive, then the error.
    auto rows = session.Query("select 1 / (2 - n) from numbers where n < 5 order by n");
    // The divisor 2 - n becomes 0 at n = 2, so the rows for the smaller n come through first. The
    // rows for 3 and 4 must not arrive in place of the error.
    EXPECT_TRUE(rows->Next());
    EXPECT_TRUE(rows->Next());
    try {
        while (rows->Next()) {
        }
        FAIL() << "no error";
    } catch (const client::EServerError& e) {
        EXPECT_EQ(e.Code(), "22012") << e.what();  // division by zero
    }
    // The transaction's state follows the server's word: an error inside keeps it open.
    session.Begin();
    // The failed insert ends neither the session nor the transaction; the caller still has to roll
    // back, and the update afterwards shows that the session works on.
    EXPECT_THROW(session.Execute("insert into customers (id) values (1)"), client::EServerError);
    EXPECT_TRUE(session.InTransaction());
    session.Rollback();
    EXPECT_FALSE(session.InTransaction());
    EXPECT_EQ(session.Execute("update customers set city = city where id = 1"), 1);
}

TEST_F(ClientLibraryE2E, ALongResultStreamsAndCanBeCancelledFromAnotherThread) {
    TSession session(Options(true));
    auto rows = session.Query("select a.n * 1000 + b.n from numbers a cross join numbers b");
    std::size_t count = 0;
    // Declared outside the throwing statement, so the thread can still be joined after the
    // exception has left the loop.
    std::thread canceller;
    EXPECT_THROW(
        while (rows->Next()) {
            // Equality and not "at least" keeps this to a single thread. Cancel runs while the
            // loop goes on reading, so the exact row at which Next throws is open; the checks
            // below give only bounds.
            if (++count == 1000) canceller = std::thread([&] { session.Cancel(); });
        },
        client::ECancelledError);
    canceller.join();
    EXPECT_GE(count, 1000u);
    EXPECT_LT(count, 1000000u);
    // Gives up the cancelled result before the same session starts its next query.
    rows.reset();
    // The remote database goes on; the cancelled query ended on the server.
    auto again = session.Query("select count(*) from customers");
    ASSERT_TRUE(again->Next());
    EXPECT_EQ(again->Value(0).AsInt64(), 3);
}

TEST(ClientLibraryE2ESecured, TlsAndCredentialsAreCheckedOnBothSides) {
    // Needs a server of its own, as the suite's shared one is started without these settings.
    TDemoServer server({.UserName = "quillon", .Password = "s3cret:x", .Tls = true});
    TSessionOptions options;
    options.Url = server.TlsUrl();
    options.UserName = "quillon";
    options.Password = "s3cret:x";
    // The server's own certificate serves as the trusted authority; without it the same options
    // are refused further down.
    options.Tls.CaFile = server.CertFile();
    {
        TSession session(options);
        auto rows = session.Query("select name from customers where id = 3");
        ASSERT_TRUE(rows->Next());
        EXPECT_EQ(rows->Value(0).Text(), "Zoë Lindqvist");
    }
    TSessionOptions wrongPassword = options;
    wrongPassword.Password = "guess";
    // The constructor contacts the server, so bad credentials show up there and not at the first
    // query. They count as a connection error, not as a server error.
    EXPECT_THROW(TSession{wrongPassword}, client::EConnectionError);
    // A certificate nobody vouches for is refused, so the password never goes out.
    TSessionOptions untrusted = options;
    untrusted.Tls.CaFile.clear();
    EXPECT_THROW(TSession{untrusted}, client::EConnectionError);
    TSessionOptions notHttp;
    notHttp.Url = "ftp://127.0.0.1";
    EXPECT_THROW(TSession{notHttp}, client::EConnectionError);
}

}  // namespace
