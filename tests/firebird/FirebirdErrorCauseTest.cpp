// What the driver makes of failures on a real embedded database: the cause an error carries (a
// killed attachment, a cancelled statement) and the state the connection is left in after a
// cancelled statement or a commit that fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FirebirdTestSupport.h"
#include "dbaccess/DatabaseError.h"
#include "firebird/FirebirdConnection.h"
#include "firebird/FirebirdQuery.h"

using namespace quillon::dbaccess;
using namespace quillon::firebird;
using quillon::testfb::TTestDatabase;

namespace {

// A loop long enough never to end by itself within a test run; it writes a row first, so a
// cancellation shows whether the statement's own effects were undone.
constexpr const char* kLongWrite =
    "execute block as declare i bigint = 0; begin insert into t (id) values (100); "
    "while (i < 10000000000) do i = i + 1; end";

class FirebirdErrorCauseTest : public ::testing::Test {
protected:
    std::int64_t Committed() { return db_.QueryInt("select count(*) from t"); }
    static std::int64_t Count(TFirebirdConnection& connection) {
        TFirebirdQuery q(&connection);
        q.SetCommandText("select count(*) from t");
        q.Open();
        return q.Field(0).Value().As<std::int64_t>();
    }
    static void Exec(TFirebirdConnection& connection, const std::string& sql) {
        TFirebirdQuery q(&connection);
        q.SetCommandText(sql);
        q.ExecSQL();
    }
    // Runs `sql` on `connection` while another thread keeps cancelling until it has ended; the
    // error it ended with. The cancellation is reset afterwards, as the owner of a connection does.
    static EDatabaseError RunCancelled(TFirebirdConnection& connection, const std::string& sql) {
        std::atomic<bool> ended{false};
        std::thread canceller([&] {
            while (!ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                connection.CancelOperation();
            }
        });
        try {
            Exec(connection, sql);
        } catch (const EDatabaseError& e) {
            ended = true;
            canceller.join();
            connection.ResetCancel();
            return e;
        }
        ended = true;
        canceller.join();
        connection.ResetCancel();
        ADD_FAILURE() << "the statement was not cancelled";
        return EDatabaseError("none");
    }

    TTestDatabase db_{{"create table t (id integer not null primary key)",
                       "create table marker (x integer)",
                       "create exception commit_refused 'commit refused by the marker'",
                       "create trigger refuse_commit on transaction commit as begin "
                       "if (exists(select 1 from marker)) then exception commit_refused; end"}};
    TFirebirdConnection connection_{db_.ConnectionParams()};
};

TEST_F(FirebirdErrorCauseTest, AnAttachmentKilledFromOutsideReportsConnectionLost) {
    connection_.Attach();
    TFirebirdQuery own(&connection_);
    own.SetCommandText("select cast(current_connection as bigint) from rdb$database");
    own.Open();
    const auto id = own.Field(0).Value().As<std::int64_t>();
    own.Close();

    db_.Execute("delete from mon$attachments where mon$attachment_id = " + std::to_string(id));
    try {
        Exec(connection_, "insert into t (id) values (1)");
        FAIL() << "the killed attachment still runs statements";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.ConnectionLost()) << e.what();
        EXPECT_FALSE(e.Cancelled());
    }
}

TEST_F(FirebirdErrorCauseTest, AnOrdinaryErrorHasNoCause) {
    Exec(connection_, "insert into t (id) values (1)");
    try {
        Exec(connection_, "insert into t (id) values (1)");
        FAIL() << "a duplicate key was accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Cause(), TDatabaseErrorCause::Other) << e.what();
    }
}

TEST_F(FirebirdErrorCauseTest, ACancelledAutocommitStatementLeavesNothingAndTheConnectionUsable) {
    const EDatabaseError error = RunCancelled(connection_, kLongWrite);
    EXPECT_TRUE(error.Cancelled()) << error.what();
    EXPECT_FALSE(error.ConnectionLost());
    EXPECT_EQ(Committed(), 0);
    Exec(connection_, "insert into t (id) values (1)");
    EXPECT_EQ(Committed(), 1);
}

// A cancel that comes between two calls (nothing runs) is not lost: every later call fails until
// the owner resets it, and after the reset nothing of it is left, on the engine's side either.
TEST_F(FirebirdErrorCauseTest, ACancelBetweenCallsStopsTheNextCallUntilResetAndLeavesNothingBehind) {
    connection_.Attach();
    connection_.CancelOperation();
    for (int i = 0; i < 2; ++i) {
        try {
            Exec(connection_, "insert into t (id) values (1)");
            ADD_FAILURE() << "the call after the cancel ran";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Cancelled()) << e.what();
        }
    }
    connection_.ResetCancel();
    Exec(connection_, "insert into t (id) values (1)");
    EXPECT_EQ(Count(connection_), 1);
    EXPECT_EQ(Committed(), 1);
}

TEST_F(FirebirdErrorCauseTest, ACancelledStatementInsideTheTransactionIsUndoneAndTheTransactionStaysOpen) {
    connection_.BeginTransaction();
    Exec(connection_, "insert into t (id) values (1)");
    const EDatabaseError error = RunCancelled(connection_, kLongWrite);
    EXPECT_TRUE(error.Cancelled()) << error.what();
    ASSERT_TRUE(connection_.InTransaction());
    EXPECT_EQ(Count(connection_), 1);  // the block's own insert is gone, the earlier one is not
    Exec(connection_, "insert into t (id) values (2)");
    connection_.EndTransaction(true);
    EXPECT_EQ(Committed(), 2);
}

// A commit refused by the database (here by a trigger) must leave the connection truly outside
// any transaction: what follows runs and commits on its own, as the client is told.
TEST_F(FirebirdErrorCauseTest, AFailedCommitRollsBackAndWhatFollowsIsReallyCommitted) {
    struct TCase {
        const char* name;
        void (*then)(TFirebirdConnection&);
        std::int64_t committed;
    };
    const TCase cases[] = {
        {"autocommit write", [](TFirebirdConnection& c) { Exec(c, "insert into t (id) values (2)"); }, 1},
        {"begin, write, commit",
         [](TFirebirdConnection& c) {
             c.BeginTransaction();
             Exec(c, "insert into t (id) values (2)");
             c.EndTransaction(true);
         },
         1},
        {"rollback", [](TFirebirdConnection& c) { c.EndTransaction(false); }, 0},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        db_.Execute("delete from t");
        TFirebirdConnection connection(db_.ConnectionParams());
        connection.BeginTransaction();
        Exec(connection, "insert into t (id) values (1)");
        Exec(connection, "insert into marker (x) values (1)");
        try {
            connection.EndTransaction(true);
            FAIL() << "the commit was not refused";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("commit refused"), std::string::npos) << e.what();
            EXPECT_FALSE(e.ConnectionLost());
        }
        EXPECT_FALSE(connection.InTransaction());
        test.then(connection);
        EXPECT_FALSE(connection.InTransaction());
        EXPECT_EQ(Committed(), test.committed);
        EXPECT_EQ(db_.QueryInt("select count(*) from t where id = 1"), 0);
        EXPECT_EQ(db_.QueryInt("select count(*) from marker"), 0);
    }
}

}  // namespace
