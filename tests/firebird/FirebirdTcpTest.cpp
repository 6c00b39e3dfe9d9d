// The driver's connection over TCP to the private Firebird server of the test fixture.
#include <gtest/gtest.h>

#include "FirebirdTestSupport.h"
#include "common/Exception.h"
#include "firebird/FirebirdConnection.h"
#include "firebird/FirebirdQuery.h"

using namespace quillon::dbaccess;
using namespace quillon::firebird;
using quillon::Exception;

namespace {

// Creates a one-row database on the fixture's server, logs in over TCP with the right password and
// a role, and reads the row back; then it tries to log in with a wrong password, which has to fail
// in Attach() as an EDatabaseError and leave the connection unattached.
TEST(FirebirdTcp, LoginWithTheRightPasswordWorksAndAWrongOneFailsWithFirebirdsMessage) {
    auto server = quillon::testfb::FixtureServer();
    std::string database = quillon::testfb::CreateServerDatabase(
        server, "tcp.fdb", {"create table t (id integer)", "insert into t values (42)"});

    TFirebirdConnection good({"Database=" + database, "User_Name=SYSDBA", "Password=" + server.Password,
                              "RoleName=RDB$ADMIN"});
    good.Attach();
    TFirebirdQuery q(&good);
    q.SetCommandText("select id from t");
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.Field(0).Value(), Variant(std::int32_t{42}));
    q.Close();

    TFirebirdConnection bad({"Database=" + database, "User_Name=SYSDBA", "Password=" + server.Password + "-wrong"});
    try {
        bad.Attach();
        FAIL() << "expected an error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.KindName(), "EDatabaseError");
        // One word is looked for, so the rest of the server's wording may differ.
        EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(bad.Attached());
}

}  // namespace
