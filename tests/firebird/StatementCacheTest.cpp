// The per-connection cache of prepared statements, through fresh queries as the protocol engine
// makes them, over a real embedded Firebird database: reuse, the bound, one user per statement,
// schema changes and detaching.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FirebirdTestSupport.h"
#include "common/Exception.h"
#include "firebird/FirebirdConnection.h"
#include "firebird/FirebirdQuery.h"

using namespace quillon::dbaccess;
using namespace quillon::firebird;
using quillon::Exception;
using quillon::testfb::BindParam;
using quillon::testfb::TTestDatabase;

namespace {

// Field names, then every row as its values joined by "|" ("-" for null).
std::vector<std::string> Read(TFirebirdQuery& q) {
    std::string names;
    for (const TFieldDef& def : q.FieldDefs()) names += (names.empty() ? "" : "|") + def.Name;
    std::vector<std::string> out{names};
    for (; !q.Eof(); q.Next()) {
        std::string row;
        for (std::size_t i = 0; i < q.FieldCount(); ++i) {
            Variant v = q.Field(i).Value();
            row += (i ? "|" : "") + (v.IsNull() ? std::string("-") : v.ToText());
        }
        out.push_back(row);
    }
    return out;
}

class StatementCacheTest : public ::testing::Test {
protected:
    // A fresh query for every call, as every request of the protocol engine makes one.
    static std::int64_t Exec(TFirebirdConnection& c, const std::string& sql) {
        TFirebirdQuery q(&c);
        q.SetCommandText(sql);
        return q.ExecSQL();
    }
    static std::vector<std::string> Select(TFirebirdConnection& c, const std::string& sql) {
        TFirebirdQuery q(&c);
        q.SetCommandText(sql);
        q.Open();
        return Read(q);
    }
    static std::size_t Prepares(TFirebirdConnection& c) { return c.Statements().Prepares(); }

    TTestDatabase db_{{"create table t (id integer not null primary key, x varchar(10))",
                       "insert into t values (1, 'one')"}};
    TFirebirdConnection a_{db_.ConnectionParams()};
    TFirebirdConnection b_{db_.ConnectionParams()};
};

TEST_F(StatementCacheTest, TheSameTextThroughFreshQueriesIsPreparedOnce) {
    a_.Attach();
    const std::size_t before = Prepares(a_);
    for (int id = 2; id <= 5; ++id) {
        TFirebirdQuery q(&a_);
        q.SetCommandText("insert into t (id, x) values (:id, 'n')");
        BindParam(q, 0, ftInteger, std::int32_t{id});
        EXPECT_EQ(q.ExecSQL(), 1);
    }
    for (int i = 0; i < 3; ++i) {
        {
            // Field definitions built without opening take the cached statement as well.
            TFirebirdQuery defs(&a_);
            defs.SetCommandText("select count(*) as n from t");
            defs.BuildFieldDefs();
        }
        EXPECT_EQ(Select(a_, "select count(*) as n from t"), (std::vector<std::string>{"N", "5"}));
    }
    EXPECT_EQ(Prepares(a_) - before, 2u);
}

TEST_F(StatementCacheTest, StatementsPreparedInATransactionServeLaterTransactions) {
    const std::string text = "select x from t where id = 1";
    a_.BeginTransaction();
    EXPECT_EQ(Select(a_, text), (std::vector<std::string>{"X", "one"}));
    a_.EndTransaction(true);
    const std::size_t after = Prepares(a_);

    EXPECT_EQ(Select(a_, text), (std::vector<std::string>{"X", "one"}));  // autocommit
    a_.BeginTransaction();
    Exec(a_, "update t set x = 'uno' where id = 1");
    EXPECT_EQ(Select(a_, text), (std::vector<std::string>{"X", "uno"}));  // sees its own change
    a_.EndTransaction(false);
    EXPECT_EQ(Select(a_, text), (std::vector<std::string>{"X", "one"}));
    EXPECT_EQ(Prepares(a_), after + 1);  // only the update was new
}

TEST_F(StatementCacheTest, TheBoundDropsTheLeastRecentlyUsed) {
    auto text = [](std::size_t n) { return "select " + std::to_string(n) + " as n from rdb$database"; };
    a_.Attach();
    for (std::size_t n = 0; n < TStatementCache::Capacity; ++n) Select(a_, text(n));
    Select(a_, text(0));                                // now 1 is the least recently used
    Select(a_, text(TStatementCache::Capacity));        // one more than the bound: 1 goes
    EXPECT_EQ(a_.Statements().IdleCount(), TStatementCache::Capacity);

    const std::size_t before = Prepares(a_);
    EXPECT_EQ(Select(a_, text(0)), (std::vector<std::string>{"N", "0"}));
    EXPECT_EQ(Select(a_, text(2)), (std::vector<std::string>{"N", "2"}));
    EXPECT_EQ(Prepares(a_), before);
    EXPECT_EQ(Select(a_, text(1)), (std::vector<std::string>{"N", "1"}));
    EXPECT_EQ(Prepares(a_), before + 1);
}

TEST_F(StatementCacheTest, QueriesOpenTogetherNeverShareAStatement) {
    Exec(a_, "insert into t values (2, 'two')");
    const std::string text = "select id from t order by id";
    for (int round = 0; round < 2; ++round) {
        TFirebirdQuery first(&a_), second(&a_);
        for (TFirebirdQuery* q : {&first, &second}) {
            q->SetCommandText(text);
            q->Open();
        }
        // Interleaved: each cursor keeps its own position.
        EXPECT_EQ(first.Field(0).Value().ToText(), "1");
        second.Next();
        EXPECT_EQ(second.Field(0).Value().ToText(), "2");
        EXPECT_EQ(first.Field(0).Value().ToText(), "1");
        first.Next();
        EXPECT_EQ(first.Field(0).Value().ToText(), "2");
    }
    const std::size_t before = Prepares(a_);
    Select(a_, text);
    EXPECT_EQ(Prepares(a_), before);  // both came back; the second round prepared nothing
}

TEST_F(StatementCacheTest, AFailedRunLeavesTheTextUsable) {
    Exec(a_, "insert into t values (3, 'three')");
    const std::string text = "select 6 / (id - cast(:n as integer)) as q from t order by id";
    for (int round = 0; round < 2; ++round) {
        TFirebirdQuery q(&a_);
        q.SetCommandText(text);
        BindParam(q, 0, ftInteger, std::int32_t{1});  // division by zero on the first row
        EXPECT_THROW(q.Open(), Exception);
        BindParam(q, 0, ftInteger, std::int32_t{0});
        q.Open();
        EXPECT_EQ(Read(q), (std::vector<std::string>{"Q", "6", "2"}));
    }
}

// DDL through either connection: the other's idle statements neither hold the table nor keep
// its old shape.
TEST_F(StatementCacheTest, SchemaChangesAreSeenByEveryConnection) {
    for (TFirebirdConnection* ddl : {&a_, &b_}) {
        SCOPED_TRACE(ddl == &a_ ? "same connection" : "other connection");
        Exec(a_, "delete from t");
        Exec(a_, "insert into t (id, x) values (1, 'one')");
        EXPECT_EQ(Select(a_, "select * from t"), (std::vector<std::string>{"ID|X", "1|one"}));

        Exec(*ddl, "alter table t add y integer");
        EXPECT_EQ(Select(a_, "select * from t"), (std::vector<std::string>{"ID|X|Y", "1|one|-"}));
        EXPECT_EQ(Exec(a_, "insert into t (id, x) values (2, 'two')"), 1);

        // Would wait for the idle statements of `a_` and fail, were they still prepared.
        Exec(*ddl, "drop table t");
        Exec(*ddl, "create table t (id integer not null primary key, x varchar(10))");
        EXPECT_EQ(Exec(a_, "insert into t (id, x) values (2, 'two')"), 1);
        EXPECT_EQ(Select(a_, "select * from t"), (std::vector<std::string>{"ID|X", "2|two"}));
    }
}

// A change the layer did not run (another program, here the attachment itself behind the
// layer's back): a cached statement that Firebird refuses is prepared again once.
TEST_F(StatementCacheTest, AStaleStatementIsPreparedAgainOnce) {
    auto insert = [&](int id, const std::string& x) {
        TFirebirdQuery q(&a_);
        q.SetCommandText("insert into t (id, x) values (:id, :x)");
        BindParam(q, 0, ftInteger, std::int32_t{id});
        BindParam(q, 1, ftWideString, x);
        return q.ExecSQL();
    };
    auto behindTheBack = [&](const std::string& ddl) {
        fb::Translate([&] {
            fb::Status st;
            Firebird::IAttachment* att = a_.Attachment();
            fb::Ref<Firebird::ITransaction> tx(att->startTransaction(&st, 0, nullptr));
            att->execute(&st, tx.get(), 0, ddl.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
            tx->commit(&st);
            tx.Forget();
        });
    };
    EXPECT_EQ(insert(2, "two"), 1);
    behindTheBack("alter table t drop x");
    behindTheBack("alter table t add x varchar(20)");
    const std::size_t before = Prepares(a_);
    EXPECT_EQ(insert(3, "three"), 1);
    EXPECT_EQ(Prepares(a_), before + 1);
    EXPECT_EQ(db_.QueryInt("select count(*) from t where x = 'three'"), 1);

    behindTheBack("alter table t drop x");
    try {
        insert(4, "four");
        FAIL() << "expected an error";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("X"), std::string::npos) << e.what();
    }
}

TEST_F(StatementCacheTest, DetachingDropsTheStatementsAndReattachingWorks) {
    const std::string text = "select x from t";
    EXPECT_EQ(Select(a_, text), (std::vector<std::string>{"X", "one"}));
    TFirebirdQuery held(&a_);  // prepared, not open: holds its statement across the detach
    held.SetCommandText(text);
    held.BuildFieldDefs();

    a_.Detach();
    EXPECT_EQ(a_.Statements().IdleCount(), 0u);
    Exec(b_, "drop table t");
    Exec(b_, "create table t (x varchar(10))");
    Exec(b_, "insert into t values ('new')");

    held.Open();  // attaches again
    EXPECT_EQ(Read(held), (std::vector<std::string>{"X", "new"}));
    EXPECT_EQ(Select(a_, text), (std::vector<std::string>{"X", "new"}));
}

}  // namespace
