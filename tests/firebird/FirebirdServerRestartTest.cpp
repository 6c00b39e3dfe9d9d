// A live TCP connection whose Firebird server restarts under it: the next statement reports the
// connection as lost, so that its owner replaces it; a new connection works at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "FirebirdTestSupport.h"
#include "dbaccess/DatabaseError.h"
#include "firebird/FirebirdConnection.h"
#include "firebird/FirebirdQuery.h"

using namespace quillon::dbaccess;
using namespace quillon::firebird;

namespace {

// Runs the test server script with `command` for the server of FB_TEST_HOME.
void Server(const std::string& command) {
    const char* script = std::getenv("FB_TEST_SCRIPT");
    const char* home = std::getenv("FB_TEST_HOME");
    ASSERT_TRUE(script && home) << "run the test through ctest";
    const std::string line = "FB_HOME='" + std::string(home) + "' '" + script + "' " + command + " >/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

class FirebirdServerRestartTest : public ::testing::Test {
protected:
    void SetUp() override { Server("start"); }
    void TearDown() override { Server("stop"); }
};

std::int64_t CountRows(TFirebirdConnection& connection) {
    TFirebirdQuery q(&connection);
    q.SetCommandText("select count(*) from t");
    q.Open();
    return q.Field(0).Value().As<std::int64_t>();
}

TEST_F(FirebirdServerRestartTest, TheNextStatementReportsTheConnectionLost) {
    const auto server = quillon::testfb::FixtureServer();
    const std::string database =
        quillon::testfb::CreateServerDatabase(server, "restart.fdb", {"create table t (id integer)"});
    const std::vector<std::string> params{"Database=" + database, "User_Name=SYSDBA", "Password=" + server.Password};
    TFirebirdConnection connection(params);
    connection.Attach();
    EXPECT_EQ(CountRows(connection), 0);

    Server("restart");
    try {
        CountRows(connection);
        FAIL() << "the statement ran over a connection the server dropped";
    } catch (const EDatabaseError& e) {
        RecordProperty("error", e.what());
        EXPECT_TRUE(e.ConnectionLost()) << e.what();
    }

    TFirebirdConnection fresh(params);
    EXPECT_EQ(CountRows(fresh), 0);
}

}  // namespace
