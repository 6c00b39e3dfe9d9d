// The administration API: its JSON, its routes and methods, and who may use it.

#include "remotedb/RemoteDBApi.h"

#include <gtest/gtest.h>

#include <regex>

#include "DirectRequest.h"
#include "EngineServer.h"

namespace quillon::remotedb::testing {
namespace {

using namespace std::chrono;

// Seconds and milliseconds appear only where they are needed: 10:15:00 is written as 10:15, but
// 250 ms bring the ":00" back. Finer parts are cut and not rounded, so 23:59:59.999999 stays at
// .999 and does not tip into the next day. The 1969 case covers times before the epoch, whose
// count is negative.
TEST(RemoteDBApiTest, LastAccessFormatting) {
    const auto day = sys_days{2024y / March / 5};
    const std::pair<system_clock::time_point, const char*> cases[] = {
        {day + 10h + 15min, "2024-03-05T10:15Z"},
        {day + 10h + 15min + 7s, "2024-03-05T10:15:07Z"},
        {day + 10h + 15min + 250ms, "2024-03-05T10:15:00.250Z"},
        {day + 9h + 5min + 3s + 7ms, "2024-03-05T09:05:03.007Z"},
        {day, "2024-03-05T00:00Z"},
        {day + 23h + 59min + 59s + 999ms + 999us, "2024-03-05T23:59:59.999Z"},
        {sys_days{1969y / December / 31} + 23h + 59min + 59s + 999ms, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& [time, expected] : cases) EXPECT_EQ(FormatLastAccess(time), expected);
}

// An empty client id is left out, yet an empty client address is still written. In the same way
// InTransaction appears only when true, while Connected is written for both values.
TEST(RemoteDBApiTest, ListJsonLeavesOutEmptyClientIdAndFalseInTransaction) {
    EXPECT_EQ(DatabaseListJson({}), "[]");
    EXPECT_EQ(DatabaseListJson({{"A", "2024-03-05T10:15Z", "", "", true, false}}),
              R"([{"Id":"A","LastAccess":"2024-03-05T10:15Z","ClientIP":"","Connected":true}])");
    EXPECT_EQ(DatabaseListJson({{"A", "t", "desk \"7\"", "::1", false, true}, {"B", "u", "", "1.2.3.4", true, false}}),
              R"([{"Id":"A","LastAccess":"t","ClientId":"desk \"7\"","ClientIP":"::1","Connected":false,)"
              R"("InTransaction":true},{"Id":"B","LastAccess":"u","ClientIP":"1.2.3.4","Connected":true}])");
}

class RemoteDBApiHttpTest : public ::testing::Test {
protected:
    TEngineServer server{[](TRemoteDBModule& m) { m.SetEnableApi(true); }};
};

TEST_F(RemoteDBApiHttpTest, ListsTheRegisteredDatabases) {
    auto empty = server.Send("GET", "/api/databases");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.Header("content-type"), "application/json");
    EXPECT_EQ(empty.body, "[]");

    const std::string id = server.NewDatabase({{"remdb-client-id", "desk-7"}});
    // Opens a transaction so that the list has an InTransaction member to show.
    EXPECT_EQ(server.Post("/begin", {{"remdb-db-id", id}}).status, 200);
    for (const char* path : {"/api/databases", "/api/databases/", "/API/Databases"}) {
        auto list = server.Send("GET", path);
        EXPECT_EQ(list.status, 200) << path;
        // The optional groups accept every length of LastAccess, since a request may fall exactly
        // on a full second or minute. The id can go into the pattern unescaped because it consists
        // of hexadecimal digits and hyphens.
        const std::regex form(R"(\[\{"Id":")" + id +
                              R"(","LastAccess":"\d{4}-\d\d-\d\dT\d\d:\d\d(:\d\d(\.\d{3})?)?Z","ClientId":"desk-7",)"
                              R"("ClientIP":"127\.0\.0\.1","Connected":true,"InTransaction":true\}\])");
        EXPECT_TRUE(std::regex_match(list.body, form)) << list.body;
    }
}

TEST_F(RemoteDBApiHttpTest, AClientIdThatIsNoUtf8KeepsTheListValid) {
    const std::string id = server.NewDatabase({{"remdb-client-id", "\xff\xfe"}});
    auto list = server.Send("GET", "/api/databases");
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find(R"("ClientId":"\u00FF\u00FE")"), std::string::npos) << list.body;
}

TEST_F(RemoteDBApiHttpTest, RoutesAndMethods) {
    const std::string id = server.NewDatabase();
    struct TCase {
        const char* Method;
        std::string Path;
        TestHeaders Headers;
        int Status;
    };
    // A known path with an unsupported method gives 405, an unknown path 404. Deleting an id that
    // is not registered counts as success, so a client may repeat a delete.
    const TCase cases[] = {
        {"DELETE", "/api/databases", {}, 405},
        {"POST", "/api/databases", {}, 405},
        {"GET", "/api/databases/" + id, {}, 405},
        {"DELETE", "/api/databases/" + id + "/extra", {}, 404},
        {"GET", "/api", {}, 404},
        {"GET", "/api/other", {}, 404},
        {"DELETE", "/api/databases/NOT-REGISTERED", {}, 204},
    };
    for (const auto& c : cases) {
        auto result = server.Send(c.Method, c.Path, c.Headers);
        EXPECT_EQ(result.status, c.Status) << c.Method << " " << c.Path;
        EXPECT_EQ(result.body, "") << c.Method << " " << c.Path;
    }
    // The database is still there, so the DELETE with an extra path segment did not act on the id
    // in front of it.
    EXPECT_EQ(server.DatabaseCount(), 1);

    // The override header turns the POST into a DELETE, for clients or proxies that pass only the
    // basic methods.
    auto deleted = server.Send("POST", "/api/databases/" + id, {{"X-HTTP-Method-Override", "DELETE"}});
    EXPECT_EQ(deleted.status, 204);
    EXPECT_EQ(server.DatabaseCount(), 0);
    // By the time the answer arrives the connection object itself has been released, not just the
    // entry in the list.
    EXPECT_EQ(server.Counters->ConnectionsDestroyed, 1);

    const std::string other = server.NewDatabase();
    EXPECT_EQ(server.Send("DELETE", "/api/databases/" + other).status, 204);
    EXPECT_EQ(server.DatabaseCount(), 0);
}

// Without configured credentials the API would be open to anyone who can reach the port, so it
// then answers only peers on the loopback interface.
TEST(RemoteDBApiAccessTest, WhoMayUseTheApi) {
    struct TCase {
        const char* Name;
        bool EnableApi;
        const char* UserName;
        const char* Password;
        const char* Peer;
        http::THeaderCollection Headers;
        int Status;
    };
    const http::THeaderCollection goodAuth{{"authorization", "Basic YWRtaW46c2VjcmV0"}};  // admin:secret
    // An IPv4 address mapped into IPv6 is judged by the address inside it, and an unknown peer
    // counts as remote. One credential alone is the same as none, so a remote peer gets 404 even
    // with a fitting header. Once both are set the peer no longer matters: a remote one with the
    // header gets 200, and loopback without it gets 401. With the API off the answer is 404
    // whatever the credentials.
    const TCase cases[] = {
        {"loopback v4", true, "", "", "127.0.0.1", {}, 200},
        {"loopback v4 net", true, "", "", "127.8.9.10", {}, 200},
        {"loopback v6", true, "", "", "::1", {}, 200},
        {"mapped loopback", true, "", "", "::ffff:127.0.0.1", {}, 200},
        {"remote peer", true, "", "", "10.0.0.5", {}, 404},
        {"mapped remote peer", true, "", "", "::ffff:10.0.0.5", {}, 404},
        {"unknown peer", true, "", "", "", {}, 404},
        {"only a user name set", true, "admin", "", "10.0.0.5", goodAuth, 404},
        {"only a password set", true, "", "secret", "10.0.0.5", goodAuth, 404},
        {"credentials, remote peer", true, "admin", "secret", "10.0.0.5", goodAuth, 200},
        {"credentials missing", true, "admin", "secret", "127.0.0.1", {}, 401},
        {"API off", false, "", "", "127.0.0.1", {}, 404},
        {"API off with credentials", false, "admin", "secret", "127.0.0.1", goodAuth, 404},
    };
    for (const auto& c : cases) {
        auto counters = std::make_shared<TFakeCounters>();
        // A new module for each case keeps settings from carrying over. The request is run
        // directly on it, without a server, because the peer address has to be chosen freely.
        TRemoteDBModule module("", MakeInterfaced<TDBConnectionFactory, IDBConnectionFactory>([counters] {
                                   return MakeInterfaced<TFakeConnection, IDBConnection>(counters);
                               }));
        module.SetEnableApi(c.EnableApi);
        module.SetUserName(c.UserName);
        module.SetPassword(c.Password);
        TDirectRequest request("GET", "/api/databases", c.Headers, c.Peer);
        EXPECT_EQ(request.Run(module), c.Status) << c.Name;
    }
}

}  // namespace
}  // namespace quillon::remotedb::testing
