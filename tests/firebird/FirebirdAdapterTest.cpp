// The driver adapters over the SQL layer, against a real embedded Firebird database.
#include <gtest/gtest.h>

#include "FirebirdTestSupport.h"
#include "common/Exception.h"
#include "dbaccess/DBParam.h"
#include "firebird/FirebirdAdapter.h"

using namespace quillon::dbaccess;
using quillon::Exception;
using quillon::testfb::TTestDatabase;

namespace {

// Hears when a component is destroyed.
class TProbe : public TComponent {
public:
    TComponent* Destroyed = nullptr;

protected:
    void Notification(TComponent* destroyed) override { Destroyed = destroyed; }
};

class FirebirdAdapterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = new TTestDatabase({"create table t (id integer not null primary key, s varchar(40),"
                                 " m blob sub_type text, g char(38))"});
    }
    static void TearDownTestSuite() { delete db_; }
    void SetUp() override { db_->Execute("delete from t"); }

    // A connection adapter as the service makes it: owning its component, dialect empty.
    static IPtr<IDBConnection> Connect() {
        auto* c = new TSQLConnection;
        c->SetConnectionName("DevartInterBase");
        c->SetDriverName("DevartInterBase");
        c->Params().Append(db_->ConnectionParams());
        c->SetConnected(true);
        return MakeInterfaced<TFirebirdConnectionAdapter, IDBConnection>(c, true);
    }
    static std::int64_t Rows() { return db_->QueryInt("select count(*) from t"); }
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
    auto* component = static_cast<TSQLConnection*>(adapter->UnderlyingConnection());
    ASSERT_NE(component, nullptr);
    EXPECT_TRUE(Supports<IDBStatement>(c->CreateStatement()));
    EXPECT_TRUE(Supports<IDBDatasetStatement>(c->CreateStatement()));
    EXPECT_FALSE(Supports<IDBTransaction>(c));

    TProbe probe;
    component->FreeNotification(&probe);
    c->Disconnect();
    EXPECT_FALSE(c->IsConnected());
    c->Connect();
    EXPECT_TRUE(c->IsConnected());
    adapter.Reset();
    c.Reset();  // the adapter owns the component
    EXPECT_EQ(probe.Destroyed, component);

    TSQLConnection external;
    auto withDialect = MakeInterfaced<TFirebirdConnectionAdapter, IDBConnection>(&external, "Given", false);
    EXPECT_EQ(withDialect->SqlDialect(), "Given");
}

TEST_F(FirebirdAdapterTest, ConnectionDestroyedElsewhereLeavesAnAdapterWithNoConnection) {
    auto* component = new TSQLConnection;
    component->SetDriverName("DevartInterBase");
    auto c = MakeInterfaced<TFirebirdConnectionAdapter, IDBConnection>(component, false);
    delete component;
    EXPECT_FALSE(c->IsConnected());
    c->Connect();
    c->Disconnect();
    EXPECT_FALSE(c->CreateStatement());
    EXPECT_FALSE(c->BeginTransaction());
    EXPECT_EQ(c->SqlDialect(), "");
    EXPECT_EQ(Supports<IDBConnectionAdapter>(c)->UnderlyingConnection(), nullptr);

    // An owned extra component destroyed elsewhere is not destroyed a second time.
    TSQLConnection conn;
    auto* extra = new TSQLConnection;
    auto withExtra = MakeInterfaced<TFirebirdConnectionAdapter, IDBConnection>(&conn, static_cast<TComponent*>(extra));
    delete extra;
    withExtra.Reset();
}

TEST_F(FirebirdAdapterTest, TransactionsAndAutocommit) {
    auto c = Connect();
    auto tx = c->BeginTransaction();
    Exec(*c, "insert into t (id) values (1)");
    tx->Rollback();
    EXPECT_EQ(Rows(), 0);

    tx = c->BeginTransaction();
    Exec(*c, "insert into t (id) values (2)");
    auto second = c->BeginTransaction();  // one is open already: this one ends nothing
    second->Commit();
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
    auto component = static_cast<TSQLConnection*>(Supports<IDBConnectionAdapter>(c)->UnderlyingConnection());
    EXPECT_TRUE(component->InTransaction());
    c.Reset();
    EXPECT_EQ(Rows(), 2);
}

TEST_F(FirebirdAdapterTest, TransactionOfAClosedConnectionCannotCommit) {
    auto c = Connect();
    auto tx = c->BeginTransaction();
    Exec(*c, "insert into t (id) values (1)");
    c.Reset();
    EXPECT_THROW(tx->Commit(), Exception);
    tx->Rollback();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(FirebirdAdapterTest, SetParamsBindsByNameAndPositionWithTheTypeRules) {
    auto c = Connect();
    auto st = c->CreateStatement();
    auto& query = static_cast<TSQLQuery&>(Supports<IDBDatasetStatement>(st)->QueryDataset());

    st->SetSQLCommand("insert into t (id, s, m, g) values (:id, :s, :m, :g)");
    auto bind = [&](std::vector<TDBParam> records) {
        std::vector<const TDBParam*> list;
        for (const auto& r : records) list.push_back(&r);
        st->SetParams(list);
    };
    struct TCase {
        const char* Name;
        TDBParam Record;
        TFieldType Type;
        Variant Value;
    };
    const std::vector<TCase> cases = {
        {"memo empty", TDBParam("m", ftMemo, Variant("")), ftMemo, Variant::Null()},
        {"memo null", TDBParam("m", ftWideMemo, Variant::Null()), ftWideMemo, Variant::Null()},
        {"memo text", TDBParam("m", ftWideMemo, Variant("x")), ftMemo, Variant("x")},
        {"ora blob null", TDBParam("m", ftOraBlob, Variant::Null()), ftWideString, Variant("")},
        {"ora blob bytes", TDBParam("m", ftOraBlob, Variant(TBytes{1, 2})), ftBlob, Variant(TBytes{1, 2})},
        {"ora clob text", TDBParam("m", ftOraClob, Variant("ab")), ftBlob, Variant(TBytes{'a', 0, 'b', 0})},
        {"blob null", TDBParam("m", ftBlob, Variant::Null()), ftBlob, Variant::Null()},
        {"guid lower", TDBParam("g", ftGuid, Variant("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")), ftWideString,
         Variant("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")},
        {"guid braced", TDBParam("g", ftGuid, Variant("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}")), ftWideString,
         Variant("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")},
        {"guid bytes", TDBParam("g", ftGuid, Variant(TBytes{0x3d, 0x2c, 0x1b, 0x0a, 0x5f, 0x4e, 0x71, 0x60, 0x82,
                                                            0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9})),
         ftWideString, Variant("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")},
        {"guid empty text", TDBParam("g", ftGuid, Variant("")), ftWideString,
         Variant("{00000000-0000-0000-0000-000000000000}")},
        {"guid null", TDBParam("g", ftGuid, Variant::Null()), ftGuid, Variant::Null()},
        {"other", TDBParam("id", ftInteger, Variant(std::int32_t{5})), ftInteger, Variant(std::int32_t{5})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        bind({k.Record});
        TParam& p = query.Params().ParamByName(k.Record.ParamName());
        EXPECT_EQ(p.DataType(), k.Type);
        EXPECT_EQ(p.Value(), k.Value);
    }

    // A bad GUID fails with a conversion error and binds nothing after it.
    query.Params().ParamByName("s").SetValue(Variant("before"));
    try {
        bind({TDBParam("g", ftGuid, Variant("not-a-guid")), TDBParam("s", ftWideString, Variant("after"))});
        FAIL() << "expected an error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.KindName(), "EConvertError");
    }
    EXPECT_EQ(query.Params().ParamByName("s").Value(), Variant("before"));
    EXPECT_THROW(bind({TDBParam("g", ftGuid, Variant(TBytes{1, 2, 3}))}), std::invalid_argument);
    EXPECT_THROW(bind({TDBParam("nope", ftInteger, Variant(std::int32_t{1}))}), Exception);

    // Unnamed records bind by position, named ones counting too.
    bind({TDBParam("id", ftInteger, Variant(std::int32_t{1})), TDBParam("", ftWideString, Variant("pos1"))});
    EXPECT_EQ(query.Params()[1].Value(), Variant("pos1"));
    bind({TDBParam("", ftInteger, Variant(std::int32_t{9})), TDBParam("", ftWideString, Variant("s")),
          TDBParam("", ftMemo, Variant("m")), TDBParam("", ftWideString, Variant("{g}"))});
    EXPECT_EQ(st->Execute(), 1);
    EXPECT_EQ(db_->QueryInt("select count(*) from t where id = 9 and s = 's' and m = 'm'"), 1);

    st->SetSQLCommand("select id from t where id = ?");
    bind({TDBParam("", ftInteger, Variant(std::int32_t{1})), TDBParam("", ftInteger, Variant(std::int32_t{2})),
          TDBParam("", ftInteger, Variant(std::int32_t{3}))});
    ASSERT_EQ(query.Params().Count(), 3u);
    EXPECT_EQ(query.Params()[2].Value(), Variant(std::int32_t{3}));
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
    st->SetSQLCommand("select 'other' from rdb$database");

    EXPECT_EQ(rs3->FieldCount(), 2);
    EXPECT_EQ(rs3->GetFieldIndex("S"), 1);
    std::vector<std::string> seen;
    while (rs->Next()) seen.push_back(rs->GetFieldValue("s").ToText() + rs->GetFieldValue(0).ToText());
    EXPECT_EQ(seen, (std::vector<std::string>{"one1", "two2"}));
    EXPECT_FALSE(rs->Next());
    EXPECT_THROW(rs3->GetFieldIndex("missing"), Exception);

    st->SetSQLCommand("select id from t where id = 2");
    auto one = st->ExecuteQuery();
    EXPECT_TRUE(one->Next());
    EXPECT_EQ(one->GetFieldValue(0), Variant(std::int32_t{2}));
    EXPECT_FALSE(one->Next());

    st->SetSQLCommand("select id from t where id < 0");
    EXPECT_FALSE(st->ExecuteQuery()->Next());
    st->SetSQLCommand("select broken from nowhere");
    EXPECT_THROW(st->ExecuteQuery(), Exception);
}

TEST_F(FirebirdAdapterTest, StatementOutlivingItsConnectionFailsCleanly) {
    auto c = Connect();
    auto st = c->CreateStatement();
    st->SetSQLCommand("select id from t");
    auto& dataset = Supports<IDBDatasetStatement>(st)->QueryDataset();
    dataset.Open();
    c.Reset();
    EXPECT_FALSE(dataset.Active());
    EXPECT_THROW(st->Execute(), Exception);
    EXPECT_THROW(st->ExecuteQuery(), Exception);
    st.Reset();
}

}  // namespace
