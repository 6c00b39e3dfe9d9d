// The connection component over TCP to the private Firebird server of the test fixture.
#include <gtest/gtest.h>

#include "FirebirdTestSupport.h"
#include "common/Exception.h"
#include "firebird/SQLConnection.h"
#include "firebird/SQLQuery.h"

using namespace quillon::dbaccess;
using quillon::Exception;

namespace {

TEST(FirebirdTcp, LoginWithTheRightPasswordWorksAndAWrongOneFailsWithFirebirdsMessage) {
    auto server = quillon::testfb::FixtureServer();
    std::string database = quillon::testfb::CreateServerDatabase(
        server, "tcp.fdb", {"create table t (id integer)", "insert into t values (42)"});

    TSQLConnection good;
    good.Params().Append(std::vector<std::string>{"Database=" + database, "User_Name=SYSDBA",
                                                  "Password=" + server.Password, "RoleName=RDB$ADMIN"});
    good.SetConnected(true);
    TSQLQuery q;
    q.SetSQLConnection(&good);
    q.SetCommandText("select id from t");
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.Fields(0).Value(), Variant(std::int32_t{42}));
    q.Close();

    TSQLConnection bad;
    bad.Params().Append(std::vector<std::string>{"Database=" + database, "User_Name=SYSDBA",
                                                 "Password=" + server.Password + "-wrong"});
    try {
        bad.SetConnected(true);
        FAIL() << "expected an error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.KindName(), "EDatabaseError");
        EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(bad.Connected());
}

}  // namespace
