// The driver's connection over a real embedded Firebird database: its parameters, attaching,
// the client's transaction, autocommit and what its destruction ends.
#include <gtest/gtest.h>

#include "FirebirdTestSupport.h"
#include "common/Exception.h"
#include "firebird/FirebirdConnection.h"
#include "firebird/FirebirdQuery.h"

using namespace quillon::dbaccess;
using namespace quillon::firebird;
using quillon::Exception;
using quillon::testfb::TTestDatabase;

namespace {

TEST(FirebirdConnectionParams, NamesIgnoreCaseAndTheFirstLineCounts) {
    TFirebirdConnection c({"Database=x.fdb", "password=secret=1", "Password=other", "RoleName="});
    EXPECT_EQ(c.Param("Password"), "secret=1");
    EXPECT_EQ(c.Param("DATABASE"), "x.fdb");
    EXPECT_EQ(c.Param("RoleName"), "");
    EXPECT_EQ(c.Param("Missing"), "");
}

class FirebirdConnectionTest : public ::testing::Test {
protected:
    std::int64_t Rows() { return db_.QueryInt("select count(*) from t"); }
    void Insert(TFirebirdQuery& q, int id) {
        q.SetCommandText("insert into t (id) values (:id)");
        const Variant value(std::int32_t{id});
        q.Bind({{0, ftInteger, &value}});
        EXPECT_EQ(q.ExecSQL(), 1);
    }

    TTestDatabase db_{{"create table t (id integer not null primary key)"}};
    std::unique_ptr<TFirebirdConnection> connection_ = std::make_unique<TFirebirdConnection>(db_.ConnectionParams());
};

TEST_F(FirebirdConnectionTest, AttachAndDetachOnlyOnChange) {
    EXPECT_FALSE(connection_->Attached());
    connection_->Detach();
    connection_->Attach();
    connection_->Attach();
    EXPECT_TRUE(connection_->Attached());
    connection_->Detach();
    EXPECT_FALSE(connection_->Attached());

    TFirebirdConnection missing({"Database=" + db_.Path() + ".none", "User_Name=SYSDBA"});
    try {
        missing.Attach();
        FAIL() << "expected an error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.KindName(), "EDatabaseError");
        EXPECT_NE(std::string(e.what()).find(".none"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(missing.Attached());
}

TEST_F(FirebirdConnectionTest, PageBuffersSizeTheCacheOfTheDatabaseItOpens) {
    const auto cachePages = [this] { return db_.QueryInt("select mon$page_buffers from mon$database"); };
    connection_->SetPageBuffers(321);
    connection_->Attach();
    EXPECT_EQ(cachePages(), 321);
    connection_->Detach();
    connection_ = std::make_unique<TFirebirdConnection>(db_.ConnectionParams());
    connection_->Attach();
    EXPECT_NE(cachePages(), 321);  // the engine's own default again once the database was closed
}

TEST_F(FirebirdConnectionTest, StatementsCommitOnTheirOwnWithoutATransaction) {
    TFirebirdQuery q(connection_.get());  // attaches on first use
    Insert(q, 1);
    EXPECT_EQ(Rows(), 1);

    q.SetCommandText("select id from t");
    q.Open();  // its own transaction stays open until Close
    EXPECT_FALSE(q.Eof());
    q.Close();

    // A failing command leaves nothing behind.
    q.SetCommandText("insert into t (id) values (1)");
    EXPECT_THROW(q.ExecSQL(), Exception);
    EXPECT_FALSE(connection_->InTransaction());
    EXPECT_EQ(Rows(), 1);
}

// A read needs no writable transaction of its own; a SELECT that writes through a procedure
// must still work, and what it wrote must be committed.
TEST(FirebirdAutocommitReads, APlainSelectReadsReadOnlyAndASelectThatWritesStillCommits) {
    TTestDatabase db({"create table t (id integer not null primary key)",
                      "create procedure add_row (id integer) returns (n integer) as begin "
                      "insert into t (id) values (:id); n = 1; suspend; end"});
    TFirebirdConnection connection(db.ConnectionParams());
    TFirebirdQuery q(&connection);
    auto readOnly = [&] {
        q.SetCommandText("select mon$read_only from mon$transactions where mon$transaction_id = current_transaction");
        q.Open();
        const Variant value = q.Field(0).Value();
        q.Close();
        return value == Variant(std::int32_t{1});
    };
    EXPECT_TRUE(readOnly());
    connection.BeginTransaction();
    EXPECT_FALSE(readOnly());  // the client's transaction is the one statements run in
    connection.EndTransaction(true);

    for (int id : {1, 2}) {  // the second run takes the prepared statement from the cache
        q.SetCommandText("select n from add_row(" + std::to_string(id) + ")");
        q.Open();
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.Field(0).Value(), Variant(std::int32_t{1}));
        q.Close();
        EXPECT_EQ(db.QueryInt("select count(*) from t where id = " + std::to_string(id)), 1);
    }
}

// A procedure that writes only after some of its rows: the rows the caller already read are
// neither lost nor repeated, before and after reading ahead began.
TEST(FirebirdAutocommitReads, ASelectThatWritesAfterItsFirstRowsGoesOnWhereItWas) {
    TTestDatabase db({"create table t (id integer not null primary key)",
                      "create procedure rows_then_write (before_write integer) returns (n integer) as begin "
                      "n = 0; while (n < 150) do begin n = n + 1; "
                      "if (n = before_write + 1) then insert into t (id) values (:before_write); "
                      "suspend; end end"});
    TFirebirdConnection connection(db.ConnectionParams());
    connection.SetFetchAhead(true);  // the last case fails on the thread that reads ahead
    TFirebirdQuery q(&connection);
    for (int beforeWrite : {0, 3, 100}) {
        q.SetCommandText("select n from rows_then_write(" + std::to_string(beforeWrite) + ")");
        q.Open();
        std::int32_t expected = 0;
        for (; !q.Eof(); q.Next()) ASSERT_EQ(q.Field(0).Value(), Variant(++expected)) << beforeWrite;
        q.Close();
        EXPECT_EQ(expected, 150) << beforeWrite;
        EXPECT_EQ(db.QueryInt("select count(*) from t where id = " + std::to_string(beforeWrite)), 1) << beforeWrite;
    }
}

TEST_F(FirebirdConnectionTest, TheClientsTransactionCommitsAndRollsBack) {
    TFirebirdQuery q(connection_.get());
    auto tx = connection_->BeginTransaction();
    EXPECT_FALSE(tx.expired());
    EXPECT_TRUE(connection_->InTransaction());
    EXPECT_THROW(connection_->BeginTransaction(), Exception);  // one at a time
    Insert(q, 1);
    EXPECT_EQ(Rows(), 0);  // not committed yet
    connection_->EndTransaction(false);
    EXPECT_TRUE(tx.expired());
    EXPECT_FALSE(connection_->InTransaction());
    EXPECT_EQ(Rows(), 0);

    connection_->BeginTransaction();
    Insert(q, 2);
    q.SetCommandText("select id from t");
    q.Open();  // runs in the transaction; closed by its end
    connection_->EndTransaction(true);
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(Rows(), 1);

    connection_->EndTransaction(true);  // nothing to end
}

TEST_F(FirebirdConnectionTest, DestructionRollsBackAndTellsItsQueries) {
    TFirebirdQuery q(connection_.get());
    auto tx = connection_->BeginTransaction();
    Insert(q, 1);
    q.SetCommandText("select id from t");
    q.Open();
    connection_.reset();
    EXPECT_TRUE(tx.expired());
    EXPECT_EQ(q.Connection(), nullptr);
    EXPECT_FALSE(q.Active());
    EXPECT_THROW(q.Open(), Exception);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(FirebirdConnectionTest, AQueryDestroyedFirstLeavesTheConnectionUsable) {
    {
        TFirebirdQuery q(connection_.get());
        q.SetCommandText("select id from t");
        q.Open();
    }
    TFirebirdQuery other(connection_.get());
    Insert(other, 5);
    connection_->Detach();
    EXPECT_EQ(Rows(), 1);
}

}  // namespace
