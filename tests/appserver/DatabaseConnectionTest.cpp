/*
 * Checks CreateDatabaseConnection against test databases, without the network server that the TCP
 * tests use. Each test puts driver parameters into a TDBConfig, opens it and looks at the
 * connection or at the recorded log entries. To compare parameters and error texts exactly, the
 * helpers reach down to the Firebird driver itself.
 */
#include "appserver/DatabaseConnection.h"

#include <gtest/gtest.h>

#include "FirebirdTestSupport.h"
#include "appserver/Scramble.h"
#include "firebird/FirebirdConnection.h"
#include "platform/RecordingSink.h"

namespace quillon::appserver {
namespace {

using dbaccess::IDBConnection;
using dbaccess::IPtr;

TDBConfig ConfigWith(std::vector<std::string> params) {
    TDBConfig config;
    config.DBParams = std::move(params);
    return config;
}

// The parameters the connection was opened with.
std::vector<std::string> ParamsOf(const IPtr<IDBConnection>& connection) {
    // The interface does not expose the parameters, so the adapter is asked for the driver object.
    // The cast is unchecked and holds only for connections backed by TFirebirdConnection.
    auto adapter = dbaccess::Supports<dbaccess::IDBConnectionAdapter>(connection);
    return static_cast<firebird::TFirebirdConnection*>(adapter->UnderlyingConnection())->Params();
}

// What the driver itself says when it cannot attach with `params`.
std::string AttachError(const std::vector<std::string>& params) {
    firebird::TFirebirdConnection connection(params);
    try {
        connection.Attach();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A marker no driver message should equal, so an attach that succeeds by surprise shows up in
    // the comparison.
    return "<attached>";
}

TEST(DatabaseConnectionTest, EmbeddedConnectionReportsTheDriverNameAsDialect) {
    testfb::TTestDatabase db({"create table t (id integer)"});
    test::TRecordingSinkScope log;
    const IPtr<IDBConnection> connection = CreateDatabaseConnection(ConfigWith(db.ConnectionParams()));
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(connection->SqlDialect(), "DevartInterBase");
    auto statement = connection->CreateStatement();
    statement->SetSQLCommand("insert into t values (1)");
    EXPECT_EQ(statement->Execute(), 1);
    // Counts through the test database's own helper, not through the statement just used, so the
    // inserted row must be visible there as well.
    EXPECT_EQ(db.QueryInt("select count(*) from t"), 1);
    EXPECT_TRUE(log.Entries().empty());
}

TEST(DatabaseConnectionTest, PasswordLineIsUnscrambledInPlace) {
    testfb::TTestDatabase db;
    const std::string database = db.ConnectionParams().at(0);
    // A scrambled password is replaced at its position in the list, an empty Password line is
    // dropped altogether, and a list without one is passed on unchanged.
    const struct {
        std::vector<std::string> stored;
        std::vector<std::string> used;
    } cases[] = {
        {{database, "Password=" + ScrambleText("s3 cret"), "ServerCharSet=UTF8"},
         {database, "Password=s3 cret", "ServerCharSet=UTF8"}},
        {{database, "Password=", "ServerCharSet=UTF8"}, {database, "ServerCharSet=UTF8"}},
        {{database, "ServerCharSet=UTF8"}, {database, "ServerCharSet=UTF8"}},
    };
    for (const auto& c : cases) {
        const TDBConfig config = ConfigWith(c.stored);
        const IPtr<IDBConnection> connection = CreateDatabaseConnection(config);
        // Stops the test on a failed connection, since ParamsOf would dereference it.
        ASSERT_TRUE(connection);
        EXPECT_EQ(ParamsOf(connection), c.used);
        EXPECT_EQ(config.DBParams, c.stored);  // the configuration itself keeps the scrambled value
    }
}

TEST(DatabaseConnectionTest, MissingDatabaseIsLoggedOnceAndGivesNothing) {
    testfb::TTestDatabase db;
    const std::vector<std::string> params = {"Database=" + db.Path() + ".missing", "User_Name=SYSDBA"};
    // The driver is asked for its message at run time, so the test does not depend on its wording.
    // This happens before the recorder starts, which keeps the direct attempt out of the counted
    // entries.
    const std::string expected = "Error: " + AttachError(params);
    test::TRecordingSinkScope log;
    EXPECT_FALSE(CreateDatabaseConnection(ConfigWith(params)));
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Type, platform::TEventType::Error);
    EXPECT_EQ(entries[0].Identifier, 0xC0000006u);
    EXPECT_EQ(entries[0].Text, expected);
    // Guards against an empty driver message, with which the comparison above would hold although
    // the log explains nothing.
    EXPECT_GT(expected.size(), std::string("Error: ").size());
}

}  // namespace
}  // namespace quillon::appserver
