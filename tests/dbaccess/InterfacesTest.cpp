// Reference-counted interfaces, capability lookup, TDBParam and the connection factory.
#include <gtest/gtest.h>

#include "dbaccess/DBConnectionFactory.h"
#include "dbaccess/DBIntf.h"

using namespace quillon::dbaccess;

namespace {

// Number of TCountedConnection objects alive. The constructor raises it and the destructor lowers
// it, so a return to zero proves that the last reference freed the object.
int gAlive = 0;

// A connection that does nothing, used to watch lifetimes and interface lookup. IDBConnection is
// the one capability it lists in QueryInterface, and its CreateStatement and BeginTransaction
// return empty pointers.
class TCountedConnection : public TInterfacedObject, public IDBConnection {
public:
    TCountedConnection() { ++gAlive; }
    ~TCountedConnection() override { --gAlive; }
    bool QueryInterface(const TGUID& iid, void** out) override {
        return QueryInterfaceOf<TCountedConnection, IDBConnection>(this, iid, out);
    }
    void Connect() override {}
    void Disconnect() override {}
    bool IsConnected() override { return false; }
    IPtr<IDBStatement> CreateStatement() override { return {}; }
    IPtr<IDBTransaction> BeginTransaction() override { return {}; }
    std::string SqlDialect() override { return "test"; }
    void CancelOperation() override {}
    void ResetCancel() override {}
    void SetCancellable(bool) override {}
    bool Abort() override { return false; }
    bool AbortIfCancelIgnored() override { return false; }
};

}  // namespace

TEST(Interfaces, ReferenceCountingAndCapabilityLookup) {
    {
        IPtr<IDBConnection> conn = MakeInterfaced<TCountedConnection, IDBConnection>();
        EXPECT_EQ(gAlive, 1);
        // A successful lookup gives a second counted reference to the same object, which is why
        // the object outlives the Reset of conn below.
        IPtr<IDBConnection> again = Supports<IDBConnection>(conn);
        EXPECT_EQ(again.Get(), conn.Get());
        // An interface the class does not list gives an empty pointer, not an exception.
        EXPECT_FALSE(Supports<IDBConnectionAdapter>(conn));
        conn.Reset();
        EXPECT_EQ(gAlive, 1);  // `again` still holds it
    }
    EXPECT_EQ(gAlive, 0);
}

TEST(Interfaces, FactoryCallsTheFunctionEveryTimeAndOffersBothInterfaces) {
    int calls = 0;
    // The lambda captures calls by reference, so the counter must outlive the factory.
    IPtr<IDBConnectionFactory> factory = MakeInterfaced<TDBConnectionFactory, IDBConnectionFactory>(
        [&]() -> IPtr<IDBConnection> {
            ++calls;
            return MakeInterfaced<TCountedConnection, IDBConnection>();
        });
    IPtr<IDBConnection> a = factory->CreateConnection();
    IPtr<IDBConnection> b = factory->CreateConnection();
    EXPECT_EQ(calls, 2);
    EXPECT_NE(a.Get(), b.Get());
    IPtr<IDBConnectionPool> pool = Supports<IDBConnectionPool>(factory);
    ASSERT_TRUE(pool);
    // Acquiring through the pool interface also runs the function, as the third call shows.
    EXPECT_TRUE(pool->AcquireConnection());
    EXPECT_EQ(calls, 3);

    // A function that returns no connection is passed through as an empty pointer; the factory
    // does not throw for it.
    IPtr<IDBConnectionFactory> none = MakeInterfaced<TDBConnectionFactory, IDBConnectionFactory>(
        []() -> IPtr<IDBConnection> { return {}; });
    EXPECT_FALSE(none->CreateConnection());
}

TEST(DBParam, ArraySizeAndTextForm) {
    TDBParam p("id", ftInteger);
    // A new parameter has one slot, and that slot is empty. The text form shows empty as a pair of
    // quotes, whereas Null prints as the bare word NULL.
    EXPECT_EQ(p.ArraySize(), 1u);
    EXPECT_TRUE(p.ParamValue().IsEmpty());
    EXPECT_EQ(p.ToString(), "id = \"\" (ftInteger)");

    p.SetParamValue(std::int32_t{7});
    // Growing keeps the value in slot 0 and leaves the new slots empty. Shrinking back to one slot
    // makes index 1 invalid again.
    p.SetArraySize(3);
    EXPECT_EQ(p.GetParamValues(0), Variant(std::int32_t{7}));
    EXPECT_TRUE(p.GetParamValues(2).IsEmpty());
    p.SetArraySize(1);
    EXPECT_EQ(p.ArraySize(), 1u);
    EXPECT_THROW(p.GetParamValues(1), std::out_of_range);

    struct Case { TFieldType type; Variant value; std::string text; };
    // Day 693594 is 1899-12-30, and 3,600,000 ms after midnight is 01:00. The same value prints
    // without its time as ftDate and with it as ftDateTime, so the field type decides the form.
    const TDateTime dt{693594 * TDateTime::MsPerDay + 3'600'000};
    const Case cases[] = {
        {ftString, Variant::Null(), "p = NULL (ftString)"},
        {ftDate, Variant(dt), "p = \"1899-12-30\" (ftDate)"},
        {ftDateTime, Variant(dt), "p = \"1899-12-30 01:00:00\" (ftDateTime)"},
        {ftWideString, Variant("x"), "p = \"x\" (ftWideString)"},
    };
    for (const auto& c : cases) EXPECT_EQ(TDBParam("p", c.type, c.value).ToString(), c.text);
}
