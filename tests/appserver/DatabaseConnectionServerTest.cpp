// CreateDatabaseConnection over TCP against the private Firebird server of the test fixture.

#include <gtest/gtest.h>

#include "FirebirdTestSupport.h"
#include "appserver/DatabaseConnection.h"
#include "appserver/Scramble.h"
#include "platform/RecordingSink.h"

namespace quillon::appserver {
namespace {

// Gives each test the fixture's server and a database created on it by SetUp, so the connection
// parameters can be built only after SetUp has run.
class DatabaseConnectionServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = testfb::FixtureServer();
        database_ = testfb::CreateServerDatabase(server_, "appserver-connection.fdb");
    }

    // Takes the password in clear and scrambles it, because CreateDatabaseConnection expects the
    // stored form and unscrambles it before logging in.
    TDBConfig ConfigWithPassword(const std::string& clearPassword) const {
        TDBConfig config;
        config.DBParams = {"Database=" + database_, "User_Name=SYSDBA",
                           "Password=" + ScrambleText(clearPassword)};
        return config;
    }

    testfb::TFirebirdServer server_;
    std::string database_;
};

TEST_F(DatabaseConnectionServerTest, ScrambledPasswordLogsIn) {
    // The recorder has to exist before the call, or entries written while connecting would be
    // missed.
    test::TRecordingSinkScope log;
    const auto connection = CreateDatabaseConnection(ConfigWithPassword(server_.Password));
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(connection->SqlDialect(), "DevartInterBase");
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(DatabaseConnectionServerTest, WrongPasswordIsLoggedOnceAndGivesNothing) {
    test::TRecordingSinkScope log;
    // The wrong password is the right one with a suffix, so the search for server_.Password at the
    // end finds either of them in the message.
    EXPECT_FALSE(CreateDatabaseConnection(ConfigWithPassword(server_.Password + "-wrong")));
    const auto entries = log.Entries();
    // An ASSERT, because the lines below index entries[0].
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Type, platform::TEventType::Error);
    EXPECT_EQ(entries[0].Identifier, 0xC0000006u);
    EXPECT_TRUE(entries[0].Text.starts_with("Error: ")) << entries[0].Text;
    EXPECT_NE(entries[0].Text.find("password"), std::string::npos) << entries[0].Text;
    // The log never shows the password, clear or scrambled.
    EXPECT_EQ(entries[0].Text.find(server_.Password), std::string::npos);
}

}  // namespace
}  // namespace quillon::appserver
