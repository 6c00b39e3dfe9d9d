// The SQL layer's connection component over a real embedded Firebird database: its parameter
// list, attaching, transactions, autocommit and what its destruction ends.
#include <gtest/gtest.h>

#include "FirebirdTestSupport.h"
#include "common/Exception.h"
#include "firebird/SQLConnection.h"
#include "firebird/SQLQuery.h"

using namespace quillon::dbaccess;
using quillon::Exception;
using quillon::testfb::TTestDatabase;

namespace {

// Exercises the connection component and the queries that run on it, counting rows through the
// test database's own helper. The first test needs only the parameter list; the others share a
// fixture with a new database and a connection not yet attached. A query gets the connection by
// pointer, attaches it on first use, and runs in the transaction begun there or else in one of its
// own. Ending that transaction or destroying the connection closes the queries open on it.
TEST(SQLConnectionParams, SetValueReplacesInPlaceAddsAndRemoves) {
    TStringList list;
    list.Append(std::vector<std::string>{"Database=x.fdb", "Password=secret", "RoleName=r"});
    TStringList copy;
    copy.Add("Old=1");
    copy.Clear();
    copy.Append(list);
    EXPECT_EQ(copy.Lines(), list.Lines());

    EXPECT_EQ(list.Value("password"), "secret");
    EXPECT_EQ(list.Value("Missing"), "");
    list.SetValue("Password", "other");
    list.SetValue("User_Name", "SYSDBA");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"Database=x.fdb", "Password=other", "RoleName=r",
                                                      "User_Name=SYSDBA"}));
    // An empty value removes the line; for a name that is not in the list nothing is added.
    list.SetValue("Password", "");
    list.SetValue("NotThere", "");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"Database=x.fdb", "RoleName=r", "User_Name=SYSDBA"}));
}

class SQLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection_ = std::make_unique<TSQLConnection>();
        connection_->Params().Append(db_.ConnectionParams());
    }
    // Counts outside the transaction of `connection_`, so a row shows up here only once it is
    // committed.
    std::int64_t Rows() { return db_.QueryInt("select count(*) from t"); }
    void Insert(TSQLQuery& q, int id) {
        // Setting the text creates the parameter for :id, so it has to come before Params()[0] is
        // used.
        q.SetCommandText("insert into t (id) values (:id)");
        q.Params()[0].SetValue(std::int32_t{id});
        EXPECT_EQ(q.ExecSQL(), 1);
    }

    // Declared before the connection, so the database is destroyed after it.
    TTestDatabase db_{{"create table t (id integer not null primary key)"}};
    std::unique_ptr<TSQLConnection> connection_;
};

TEST_F(SQLConnectionTest, ConnectedAttachesAndDetachesOnlyOnChange) {
    connection_->SetConnectionName("DevartInterBase");
    connection_->SetDriverName("DevartInterBase");
    EXPECT_EQ(connection_->DriverName(), "DevartInterBase");
    EXPECT_FALSE(connection_->Connected());
    connection_->SetConnected(false);
    connection_->SetConnected(true);
    connection_->SetConnected(true);
    EXPECT_TRUE(connection_->Connected());
    connection_->SetConnected(false);
    EXPECT_FALSE(connection_->Connected());

    TSQLConnection missing;
    // No database exists under this path, so attaching fails, and the message has to name the
    // file.
    missing.Params().Append(std::vector<std::string>{"Database=" + db_.Path() + ".none", "User_Name=SYSDBA"});
    try {
        missing.SetConnected(true);
        FAIL() << "expected an error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.KindName(), "EDatabaseError");
        EXPECT_NE(std::string(e.what()).find(".none"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(missing.Connected());
}

TEST_F(SQLConnectionTest, StatementsCommitOnTheirOwnWithoutATransaction) {
    TSQLQuery q;
    q.SetSQLConnection(connection_.get());  // attaches on first use
    Insert(q, 1);
    EXPECT_EQ(Rows(), 1);

    q.SetCommandText("select id from t");
    q.Open();  // its own transaction stays open until Close
    EXPECT_FALSE(q.Eof());
    q.Close();

    // A failing command leaves nothing behind.
    q.SetCommandText("insert into t (id) values (1)");
    // Id 1 is taken, so the primary key rejects the row. The statement's own transaction must end
    // with the failure.
    EXPECT_THROW(q.ExecSQL(), Exception);
    EXPECT_FALSE(connection_->InTransaction());
    EXPECT_EQ(Rows(), 1);
}

TEST_F(SQLConnectionTest, TransactionsCommitAndRollBack) {
    TSQLQuery q;
    q.SetSQLConnection(connection_.get());
    TDBXTransaction* tx = connection_->BeginTransaction();
    ASSERT_NE(tx, nullptr);
    EXPECT_TRUE(connection_->InTransaction());
    Insert(q, 1);
    EXPECT_EQ(Rows(), 0);  // not committed yet
    // Takes the pointer by reference and clears it, so `tx` is free for the next transaction.
    connection_->RollbackFreeAndNil(tx);
    EXPECT_EQ(tx, nullptr);
    EXPECT_FALSE(connection_->InTransaction());
    EXPECT_EQ(Rows(), 0);

    tx = connection_->BeginTransaction();
    Insert(q, 2);
    q.SetCommandText("select id from t");
    q.Open();  // runs in the transaction; closed by its end
    connection_->CommitFreeAndNil(tx);
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(Rows(), 1);

    TDBXTransaction* none = nullptr;
    connection_->CommitFreeAndNil(none);  // nothing to end
}

TEST_F(SQLConnectionTest, DestructionRollsBackAndDetachesItsQueries) {
    TSQLQuery q;
    q.SetSQLConnection(connection_.get());
    // The returned transaction is not kept, which leaves its end to the destruction of the
    // connection.
    connection_->BeginTransaction();
    Insert(q, 1);
    q.SetCommandText("select id from t");
    q.Open();
    // The query outlives the connection, so its pointer has to be cleared here, or the next Open
    // would use a destroyed object.
    connection_.reset();
    EXPECT_EQ(q.SQLConnection(), nullptr);
    EXPECT_FALSE(q.Active());
    EXPECT_THROW(q.Open(), Exception);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(SQLConnectionTest, AQueryDestroyedFirstLeavesTheConnectionUsable) {
    {
        TSQLQuery q;
        q.SetSQLConnection(connection_.get());
        q.SetCommandText("select id from t");
        // Left open on purpose: the query's destruction has to end its use of the connection.
        q.Open();
    }
    TSQLQuery other;
    other.SetSQLConnection(connection_.get());
    Insert(other, 5);
    connection_->SetConnected(false);
    EXPECT_EQ(Rows(), 1);
}

}  // namespace
