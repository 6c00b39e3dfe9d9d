// The driver adapters, against a real embedded Firebird database.
#include <gtest/gtest.h>

#include "FirebirdTestSupport.h"
#include "common/Exception.h"
#include "dbaccess/DBParam.h"
#include "firebird/FirebirdConnectionAdapter.h"

using namespace quillon::dbaccess;
using namespace quillon::firebird;
using quillon::Exception;
using quillon::testfb::TTestDatabase;

namespace {

// Runs the adapters through their interfaces against one embedded database that the whole suite
// shares. A test gets its connection from Connect, works through statements and transactions made
// from it, and checks the outcome with Rows or QueryInt, which use an attachment of their own and
// so see only what was committed. SetUp empties the table before each test, so ids can be used
// again from test to test. Several tests release the connection early on purpose, to see what its
// transactions, statements and datasets do without it.
class FirebirdAdapterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The column sizes matter to the tests below: a GUID in braces has 36 + 2 = 38 characters
        // and fills g exactly, and the longest text sent to s has 40.
        db_ = new TTestDatabase({"create table t (id integer not null primary key, s varchar(40),"
                                 " m blob sub_type text, g char(38), b blob sub_type binary)"});
    }
    static void TearDownTestSuite() { delete db_; }
    void SetUp() override { db_->Execute("delete from t"); }

    // A connection adapter as the service makes it: owning its component, dialect empty.
    static IPtr<IDBConnection> Connect() {
        auto c = std::make_unique<TFirebirdConnection>(db_->ConnectionParams());
        c->Attach();
        // The adapter takes over the component, so releasing the last interface reference also
        // destroys the connection. Tests rely on this when they call c.Reset().
        return MakeInterfaced<TFirebirdConnectionAdapter, IDBConnection>(std::move(c));
    }
    static std::int64_t Rows() { return db_->QueryInt("select count(*) from t"); }
    // Begins no transaction: the statement joins the one open on `c`, or commits on its own when
    // there is none.
    static void Exec(IDBConnection& c, const std::string& sql) {
        auto st = c.CreateStatement();
        st->SetSQLCommand(sql);
        st->Execute();
    }

    static TTestDatabase* db_;
};
TTestDatabase* FirebirdAdapterTest::db_ = nullptr;

TEST_F(FirebirdAdapterTest, ConnectionOffersItsInterfacesAndReportsTheDriverAsDialect) {
    auto c = Connect();
    EXPECT_TRUE(c->IsConnected());
    EXPECT_EQ(c->SqlDialect(), "DevartInterBase");
    auto adapter = Supports<IDBConnectionAdapter>(c);
    ASSERT_TRUE(adapter);
    EXPECT_NE(adapter->UnderlyingConnection(), nullptr);
    EXPECT_TRUE(Supports<IDBStatement>(c->CreateStatement()));
    EXPECT_TRUE(Supports<IDBDatasetStatement>(c->CreateStatement()));
    // A transaction is an object of its own, handed out by BeginTransaction, and not another
    // interface of the connection.
    EXPECT_FALSE(Supports<IDBTransaction>(c));

    c->Disconnect();
    EXPECT_FALSE(c->IsConnected());
    c->Connect();
    EXPECT_TRUE(c->IsConnected());

    // This component is never attached by the test; a dialect given to the constructor is reported
    // in place of the driver's name.
    auto withDialect = MakeInterfaced<TFirebirdConnectionAdapter, IDBConnection>(
        std::make_unique<TFirebirdConnection>(db_->ConnectionParams()), "Given");
    EXPECT_EQ(withDialect->SqlDialect(), "Given");
}

TEST_F(FirebirdAdapterTest, TransactionsAndAutocommit) {
    auto c = Connect();
    auto tx = c->BeginTransaction();
    Exec(*c, "insert into t (id) values (1)");
    tx->Rollback();
    EXPECT_EQ(Rows(), 0);

    tx = c->BeginTransaction();
    Exec(*c, "insert into t (id) values (2)");
    EXPECT_FALSE(c->BeginTransaction());  // one is open already: there is none to hand out
    EXPECT_EQ(Rows(), 0);
    tx->Commit();
    tx->Commit();  // ended already: nothing
    tx->Rollback();
    EXPECT_EQ(Rows(), 1);

    Exec(*c, "insert into t (id) values (3)");  // autocommit
    EXPECT_EQ(Rows(), 2);

    // Released without ending: stays open until the connection closes, then rolled back.
    auto open = c->BeginTransaction();
    Exec(*c, "insert into t (id) values (4)");
    open.Reset();
    // The cast holds because Connect built the adapter over a TFirebirdConnection. The pointer
    // owns nothing and dangles once `c` is released below, so it must be used before that.
    auto connection = static_cast<TFirebirdConnection*>(Supports<IDBConnectionAdapter>(c)->UnderlyingConnection());
    EXPECT_TRUE(connection->InTransaction());
    // `c` is the last reference, since the one returned by Supports ended with its statement. The
    // connection closes here and row 4 is rolled back, which leaves rows 2 and 3.
    c.Reset();
    EXPECT_EQ(Rows(), 2);
}

TEST_F(FirebirdAdapterTest, TransactionOfAClosedConnectionCannotCommit) {
    auto c = Connect();
    auto tx = c->BeginTransaction();
    Exec(*c, "insert into t (id) values (1)");
    c.Reset();
    // Commit has to report that the work is lost, whereas Rollback may pass quietly, because
    // closing the connection has already undone the insert.
    EXPECT_THROW(tx->Commit(), Exception);
    tx->Rollback();
    EXPECT_EQ(Rows(), 0);
}

// What a record binds is read back from the row it inserts: the type rules decide the value the
// database receives (null or not, text or bytes, the GUID's form).
TEST_F(FirebirdAdapterTest, SetParamsBindsByNameAndPositionWithTheTypeRules) {
    auto c = Connect();
    auto st = c->CreateStatement();
    // SetParams takes pointers, and the records they point to are gone when this lambda returns.
    // The later Execute therefore runs on what SetParams took from them, not on the records.
    auto bind = [&](std::vector<TDBParam> records) {
        std::vector<const TDBParam*> list;
        for (const auto& r : records) list.push_back(&r);
        st->SetParams(list);
    };
    // The value stored by inserting `record` into row `id`, read as text ("NULL" for null).
    int id = 0;
    auto stored = [&](const TDBParam& record, const char* column) {
        // A fresh id for each call keeps the rows apart, so the query below finds just the row
        // this record went into.
        ++id;
        st->SetSQLCommand(std::string("insert into t (id, ") + column + ") values (:id, :" + record.ParamName() + ")");
        bind({TDBParam("id", ftInteger, Variant(std::int32_t{id})), record});
        EXPECT_EQ(st->Execute(), 1);
        auto rs = Supports<IDBStatement>(c->CreateStatement());
        rs->SetSQLCommand(std::string("select ") + column + " from t where id = " + std::to_string(id));
        auto rows = rs->ExecuteQuery();
        EXPECT_TRUE(rows->Next());
        Variant v = rows->GetFieldValue(0);
        // Bytes are copied one by one into the string, so zero bytes inside the value survive and
        // can be compared.
        if (v.IsBytes()) return std::string(v.As<TBytes>().begin(), v.As<TBytes>().end());
        return v.IsNull() ? std::string("NULL") : v.ToText();
    };
    struct TCase {
        const char* Name;
        TDBParam Record;
        const char* Column;
        std::string Stored;
    };
    // Three rules are easy to miss. A null normally stays null, but as ftOraBlob it is stored as
    // an empty value, while an empty memo text becomes null. Text sent as ftOraClob arrives as
    // UTF-16 little endian: "ab" gives 61 00 62 00, hence the explicit length 4, without which the
    // string would end at the first zero. GUID bytes hold the first three groups in little endian
    // order, so 3d 2c 1b 0a reads as 0A1B2C3D, while the last eight bytes keep their order.
    const std::vector<TCase> cases = {
        {"memo empty", TDBParam("m", ftMemo, Variant("")), "m", "NULL"},
        {"memo null", TDBParam("m", ftWideMemo, Variant::Null()), "m", "NULL"},
        {"memo text", TDBParam("m", ftWideMemo, Variant("x")), "m", "x"},
        {"memo number", TDBParam("m", ftMemo, Variant(std::int32_t{42})), "m", "42"},
        {"ora blob null", TDBParam("m", ftOraBlob, Variant::Null()), "m", ""},
        {"ora clob text", TDBParam("b", ftOraClob, Variant("ab")), "b", std::string("a\0b\0", 4)},
        {"blob null", TDBParam("b", ftBlob, Variant::Null()), "b", "NULL"},
        {"guid lower", TDBParam("g", ftGuid, Variant("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")), "g",
         "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"},
        {"guid braced", TDBParam("g", ftGuid, Variant("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}")), "g",
         "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"},
        {"guid bytes", TDBParam("g", ftGuid, Variant(TBytes{0x3d, 0x2c, 0x1b, 0x0a, 0x5f, 0x4e, 0x71, 0x60, 0x82,
                                                            0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9})),
         "g", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"},
        {"guid empty text", TDBParam("g", ftGuid, Variant("")), "g", "{00000000-0000-0000-0000-000000000000}"},
        {"guid null", TDBParam("g", ftGuid, Variant::Null()), "g", "NULL"},
        {"empty value", TDBParam("s", ftWideString), "s", "NULL"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        EXPECT_EQ(stored(k.Record, k.Column), k.Stored);
    }

    // A bad GUID fails with a conversion error and binds nothing after it.
    st->SetSQLCommand("insert into t (id, s, g) values (:id, :s, :g)");
    try {
        // The records are taken in list order, not in marker order. With g placed before s, the
        // failure on g comes before s is reached, though :s stands first in the SQL.
        bind({TDBParam("id", ftInteger, Variant(std::int32_t{50})), TDBParam("g", ftGuid, Variant("not-a-guid")),
              TDBParam("s", ftWideString, Variant("after"))});
        FAIL() << "expected an error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.KindName(), "EConvertError");
    }
    EXPECT_THROW(st->Execute(), Exception);  // :s and :g were never bound
    // Bytes of the wrong length raise another type than unreadable text does:
    // std::invalid_argument, not the EConvertError above.
    EXPECT_THROW(bind({TDBParam("g", ftGuid, Variant(TBytes{1, 2, 3}))}), std::invalid_argument);
    try {
        bind({TDBParam("nope", ftInteger, Variant(std::int32_t{1}))});
        FAIL() << "expected an error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Parameter 'nope' not found");
        EXPECT_EQ(e.KindName(), "EDatabaseError");
    }

    // Unnamed records bind by position, named ones counting too.
    st->SetSQLCommand("insert into t (id, s, m, g) values (:id, :s, :m, :g)");
    bind({TDBParam("", ftInteger, Variant(std::int32_t{90})), TDBParam("", ftWideString, Variant("s")),
          TDBParam("", ftMemo, Variant("m")), TDBParam("", ftWideString, Variant("{g}"))});
    EXPECT_EQ(st->Execute(), 1);
    EXPECT_EQ(db_->QueryInt("select count(*) from t where id = 90 and s = 's' and m = 'm'"), 1);
    // The unnamed record is second in the list and so goes to the second marker, :s. If only
    // unnamed records were counted, it would land on :id and replace 91.
    bind({TDBParam("id", ftInteger, Variant(std::int32_t{91})), TDBParam("", ftWideString, Variant("pos1"))});
    EXPECT_EQ(st->Execute(), 1);  // :m and :g keep the values bound before
    EXPECT_EQ(db_->QueryInt("select count(*) from t where id = 91 and s = 'pos1' and m = 'm'"), 1);

    // Three records for one marker: two parameters are appended, and the run refuses the surplus.
    st->SetSQLCommand("select id from t where id = ?");
    bind({TDBParam("", ftInteger, Variant(std::int32_t{1})), TDBParam("", ftInteger, Variant(std::int32_t{2})),
          TDBParam("", ftInteger, Variant(std::int32_t{3}))});
    EXPECT_THROW(st->Execute(), Exception);
}

// The rows of a batch bind one after another into the same statement: values of changing size,
// nulls between values and a value after a null all arrive as sent, whether every row brings
// records of its own or the records of the first row are bound again with the values of each.
TEST_F(FirebirdAdapterTest, RowsBoundOneAfterAnotherArriveAsSent) {
    auto c = Connect();
    auto st = c->CreateStatement();
    // The third row fills s to its 40 characters and sends a memo of 70000, more than a 16-bit
    // length can express. Much shorter values and nulls follow it, so anything left over from the
    // large row would show up in the later ones.
    const std::vector<std::pair<Variant, Variant>> rows = {
        {Variant::Null(), Variant("short")},
        {Variant("a"), Variant::Null()},
        {Variant(std::string(40, 'w')), Variant(std::string(70000, 'm'))},
        {Variant("b"), Variant("tiny")},
        {Variant::Null(), Variant::Null()},
    };
    struct TWay {
        const char* Name;
        const char* Sql;
        bool Rebind;  // named records, in another order than their markers, resolved with row 1
    };
    for (const TWay& way : {TWay{"records of each row's own", "insert into t (id, s, m) values (?, ?, ?)", false},
                            TWay{"records rebound", "insert into t (id, s, m) values (:id, :s, :m)", true}}) {
        SCOPED_TRACE(way.Name);
        Exec(*c, "delete from t");
        st->SetSQLCommand(way.Sql);
        // A record without a name binds by position, so the first way must list the records in
        // marker order; the second has names and can list m first.
        TDBParam id(way.Rebind ? "id" : "", ftInteger), s(way.Rebind ? "s" : "", ftWideString),
            m(way.Rebind ? "m" : "", ftWideString);
        const std::vector<const TDBParam*> records =
            way.Rebind ? std::vector<const TDBParam*>{&m, &id, &s} : std::vector<const TDBParam*>{&id, &s, &m};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The row number serves as the key, so the query ordered by id returns the rows in the
            // order they were sent.
            id.SetParamValue(Variant(static_cast<std::int32_t>(i)));
            s.SetParamValue(rows[i].first);
            m.SetParamValue(rows[i].second);
            // RebindParams gets no list: it reads the new values from the records given to
            // SetParams for row 0. Those records must therefore stay alive and in place for the
            // whole loop, which is why they are declared outside it.
            if (way.Rebind && i > 0)
                st->RebindParams();
            else
                st->SetParams(records);
            EXPECT_EQ(st->Execute(), 1);
        }
        auto q = c->CreateStatement();
        q->SetSQLCommand("select s, m from t order by id");
        auto rs = q->ExecuteQuery();
        for (const auto& [sent, memo] : rows) {
            ASSERT_TRUE(rs->Next());
            // Compares variants and not their text, so a null that came back as an empty string
            // would fail.
            EXPECT_EQ(rs->GetFieldValue(0), sent);
            EXPECT_EQ(rs->GetFieldValue(1), memo);
        }
        EXPECT_FALSE(rs->Next());
    }
}

TEST_F(FirebirdAdapterTest, ExecuteQueryIsIndependentOfItsStatement) {
    auto c = Connect();
    Exec(*c, "insert into t (id, s) values (1, 'one')");
    Exec(*c, "insert into t (id, s) values (2, 'two')");
    auto st = c->CreateStatement();
    st->SetSQLCommand("select id, s from t where id >= :min order by id");
    TDBParam min("min", ftInteger, Variant(std::int32_t{1}));
    st->SetParams({&min});
    auto rs = st->ExecuteQuery();
    auto rs3 = Supports<IDBResultSet3>(rs);
    ASSERT_TRUE(rs3);
    // Gives the statement another command while `rs` is still unread. The checks that follow
    // expect the columns and rows of the first query, so the result set may not depend on the
    // statement's current SQL.
    st->SetSQLCommand("select 'other' from rdb$database");

    EXPECT_EQ(rs3->FieldCount(), 2);
    // The index counts from 0, and the name matches in either case: "S" here, "s" in the loop
    // below.
    EXPECT_EQ(rs3->GetFieldIndex("S"), 1);
    std::vector<std::string> seen;
    while (rs->Next()) seen.push_back(rs->GetFieldValue("s").ToText() + rs->GetFieldValue(0).ToText());
    EXPECT_EQ(seen, (std::vector<std::string>{"one1", "two2"}));
    EXPECT_FALSE(rs->Next());
    EXPECT_THROW(rs3->GetFieldIndex("missing"), Exception);

    st->SetSQLCommand("select id from t where id = 2");
    // The new command has no marker, and the value bound to :min for the earlier one must not get
    // in its way.
    auto one = st->ExecuteQuery();
    EXPECT_TRUE(one->Next());
    EXPECT_EQ(one->GetFieldValue(0), Variant(std::int32_t{2}));
    EXPECT_FALSE(one->Next());

    st->SetSQLCommand("select id from t where id < 0");
    EXPECT_FALSE(st->ExecuteQuery()->Next());
    // Setting the command raises nothing, even for a table that does not exist; the error is
    // expected from ExecuteQuery.
    st->SetSQLCommand("select broken from nowhere");
    EXPECT_THROW(st->ExecuteQuery(), Exception);
}

TEST_F(FirebirdAdapterTest, StatementOutlivingItsConnectionFailsCleanly) {
    auto c = Connect();
    auto st = c->CreateStatement();
    st->SetSQLCommand("select id from t");
    // The reference points into the statement, so `st` has to outlive its use. The interface
    // returned by Supports is only temporary and does not keep it alive.
    auto& dataset = Supports<IDBDatasetStatement>(st)->QueryDataset();
    dataset.Open();
    // Destroys the connection while the dataset is open. The dataset must be closed by this, and
    // the statement must answer later calls with an error instead of reaching for the lost
    // connection.
    c.Reset();
    EXPECT_FALSE(dataset.Active());
    EXPECT_THROW(st->Execute(), Exception);
    EXPECT_THROW(st->ExecuteQuery(), Exception);
    // Released explicitly as the last step, so that the statement's own cleanup is also run with
    // the connection already gone.
    st.Reset();
}

}  // namespace
