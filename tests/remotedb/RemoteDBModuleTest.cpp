// Routing, statuses, authentication and the remote database commands, over real HTTP.

#include <gtest/gtest.h>

#include <regex>

#include "EngineServer.h"
#include "client/RequestBody.h"
#include "common/Exception.h"
#include "dbaccess/Guid.h"

namespace quillon::remotedb::testing {
namespace {

// Builds the value of an Authorization header by encoding the text as Base64. The scheme carries
// its own trailing space, so tests can vary its case.
std::string BasicAuth(const std::string& userColonPassword, const std::string& scheme = "Basic ") {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits is the shift that brings the next six-bit group to the bottom of value, and it is
    // negative while too few bits are there. For "M" (77) it becomes 2, 77 >> 2 = 19 gives "T",
    // and bits falls to -4.
    int value = 0, bits = -6;
    for (unsigned char c : userColonPassword) {
        value = (value << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(alphabet[(value >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    // Bits left over are filled up with zeros to a last group. After "M" this is (77 << 8) >> 4 =
    // 1232, whose low six bits are 16, or "Q"; the padding then makes "TQ==". After a multiple of
    // three bytes bits is -6 and nothing is left.
    if (bits > -6) out.push_back(alphabet[((value << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4) out.push_back('=');
    return scheme + out;
}

// The whole text must match, and only upper-case hexadecimal digits do.
bool IsDatabaseId(const std::string& id) {
    static const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    return std::regex_match(id, form);
}

// The body expected for an error of the class Exception, including the space before the line
// break. Errors of other classes are written out in the tests.
std::string ErrorBody(const std::string& message) { return "Exception Class: Exception \r\nMessage: " + message; }

TEST(RemoteDBModuleTest, RouteTable) {
    TEngineServer server;
    const std::string id = server.NewDatabase();
    ASSERT_TRUE(IsDatabaseId(id)) << id;
    struct TCase {
        const char* Method;
        const char* Path;
        TestHeaders Headers;
        int Status;
    };
    // The rows run in order against one database: the /rollback row succeeds because /begin comes
    // before it. No row may register a database, or the count of 1 after the loop fails; even the
    // rows with an unknown or missing id must answer without creating one. The method is matched
    // without regard to case, and an override to "get" makes a POST fail like a GET.
    const TCase cases[] = {
        {"GET", "/", {}, 405},
        {"PUT", "/open", {{"remdb-db-id", id}}, 405},
        {"POST", "/open", {{"remdb-db-id", id}, {"X-HTTP-Method-Override", "get"}}, 405},
        {"POST", "/a/b", {{"remdb-db-id", id}}, 400},
        {"POST", "/keepalive", {{"remdb-db-id", id}}, 400},
        {"POST", "/keepalive", {{"remdb-db-id", "unknown"}}, 400},
        {"POST", "/config", {{"remdb-db-id", id}}, 200},
        {"POST", "/CONFIG/", {{"remdb-db-id", id}}, 200},
        {"post", "/config", {{"remdb-db-id", id}}, 200},
        {"POST", "/begin", {{"remdb-db-id", id}}, 200},
        {"POST", "/rollback", {{"remdb-db-id", id}}, 200},
        {"POST", "/nosuchcommand", {{"remdb-db-id", id}}, 404},
        {"POST", "/removestatement", {{"remdb-db-id", id}, {"remdb-stmt-id", "nothing"}}, 200},
        {"POST", "/removestatement", {}, 200},
        {"POST", "/removedb", {{"remdb-db-id", "unknown"}}, 200},
        {"POST", "/open", {{"remdb-db-id", "unknown"}, {"remdb-db-recreate", "deny"}}, 410},
        {"POST", "/api/databases", {}, 404},  // the API is off by default
    };
    for (const auto& c : cases) {
        auto result = server.Send(c.Method, c.Path, c.Headers);
        ASSERT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.status, c.Status) << c.Method << " " << c.Path;
        if (c.Status != 200) {
            EXPECT_EQ(result.body, "") << c.Method << " " << c.Path;
        }
    }
    // Still the one database from the start, so neither the refused requests nor the removal of an
    // unknown id changed the registry.
    EXPECT_EQ(server.DatabaseCount(), 1);
    EXPECT_EQ(server.Post("/removedb", {{"remdb-db-id", id}}).status, 200);
    EXPECT_EQ(server.DatabaseCount(), 0);
}

TEST(RemoteDBModuleTest, OpenRoutesAlikeWhateverTheCaseOrTrailingSlash) {
    TEngineServer server;
    const std::string id = server.NewDatabase();
    const std::string body = quillon::client::TRequestBody::Single("select").Bytes();
    for (const char* path : {"/open", "/Open/", "/OPEN"}) {
        auto result = server.Post(path, {{"remdb-db-id", id}}, body);
        EXPECT_EQ(result.status, 200) << path;
        EXPECT_EQ(result.Header("content-type"), "application/vnd.varnel.remdb.data") << path;
    }
}

// A request without a known id creates a database; when its answer is an error nobody learns the
// id, so the database is gone before the answer leaves.
TEST(RemoteDBModuleTest, ADatabaseCreatedByAFailedRequestIsRemoved) {
    struct TCase {
        const char* Path;
        std::string Body;
        int Status;
    };
    // None of these requests carries an id, so a database is made for each before it fails: by an
    // unknown command, a failing statement, a commit without a transaction, and a body of a single
    // byte.
    const TCase cases[] = {
        {"/whatever", "", 404},
        {"/execute", quillon::client::TRequestBody::Single("fail").Bytes(), 500},
        {"/commit", "", 500},
        {"/execute", "\x01", 500},
    };
    for (const auto& c : cases) {
        // Declared before the server, so the destroy hook can still use them if it runs while the
        // server shuts down. The mutex is needed because the hook may run on a server thread.
        std::vector<std::string> destroyed;
        std::mutex lock;
        TEngineServer server([&](TRemoteDBModule& m) {
            m.SetOnDatabaseDestroy([&](const IPtr<IDatabaseInfo>& info) {
                std::lock_guard guard(lock);
                destroyed.push_back(info->GetId());
            });
        });
        auto result = server.Post(c.Path, {}, c.Body);
        EXPECT_EQ(result.status, c.Status) << c.Path << result.body;
        EXPECT_FALSE(result.HasHeader("remdb-db-id")) << c.Path;
        EXPECT_EQ(server.DatabaseCount(), 0) << c.Path;
        std::lock_guard guard(lock);
        // Exactly one removal proves that the database had been registered and was then taken
        // away; a count of zero databases alone would also fit one that was never made.
        EXPECT_EQ(destroyed.size(), 1u) << c.Path;
    }
    // The counterpart: after a success the id is sent back and the database stays registered.
    TEngineServer server;
    auto created = server.Post("/execute", {}, quillon::client::TRequestBody::Single("insert").Bytes());
    EXPECT_EQ(created.status, 200);
    EXPECT_TRUE(IsDatabaseId(created.Header("remdb-db-id")));
    EXPECT_EQ(server.DatabaseCount(), 1);
}

// A known database keeps living after an ordinary failure, and goes (as if it had expired) after a
// lost connection; the client's next request gets a fresh one, or 410 when it denies recreation.
TEST(RemoteDBModuleTest, ALostConnectionRemovesItsDatabase) {
    TEngineServer server;
    const std::string id = server.NewDatabase();
    const TestHeaders headers{{"remdb-db-id", id}};
    // This failure carries no connection-lost cause, so the database stays. The text "lost" below
    // raises an EDatabaseError with that cause, and this makes the difference.
    EXPECT_EQ(server.Post("/execute", headers, quillon::client::TRequestBody::Single("fail").Bytes()).status, 500);
    EXPECT_EQ(server.DatabaseCount(), 1);

    auto lost = server.Post("/execute", headers, quillon::client::TRequestBody::Single("lost").Bytes());
    EXPECT_EQ(lost.status, 500);
    EXPECT_EQ(lost.body, "Exception Class: EDatabaseError \r\nMessage: Scripted connection loss");
    EXPECT_EQ(server.DatabaseCount(), 0);
    EXPECT_EQ(server.Counters->ConnectionsDestroyed, 1);

    // The old id is unknown from here on. The request that denies recreation goes first, since it
    // must give 410 without making a database; the plain one then gets a new id in its answer.
    TestHeaders deny = headers;
    deny.emplace_back("remdb-db-recreate", "deny");
    EXPECT_EQ(server.Post("/config", deny).status, 410);
    auto fresh = server.Post("/config", headers);
    EXPECT_EQ(fresh.status, 200);
    EXPECT_TRUE(IsDatabaseId(fresh.Header("remdb-db-id")));
    EXPECT_NE(fresh.Header("remdb-db-id"), id);
}

TEST(RemoteDBModuleTest, TheLimitOfDatabasesRefusesTheNextOne) {
    TEngineServer server([](TRemoteDBModule& m) { m.SetMaxDatabases(2); });
    const std::string first = server.NewDatabase();
    server.NewDatabase();
    // Remembered so that the check after the loop can show that a refusal comes before the factory
    // is asked for a connection.
    const int connections = server.Counters->ConnectionsCreated;
    for (const char* path : {"/", "/execute", "/open"}) {
        auto refused = server.Post(path, {}, quillon::client::TRequestBody::Single("select").Bytes());
        EXPECT_EQ(refused.status, 503) << path;
        EXPECT_EQ(refused.Header("content-type"), "text/plain; charset=utf-8");
        EXPECT_NE(refused.body.find("limit of 2 remote databases has been reached"), std::string::npos) << refused.body;
        EXPECT_FALSE(refused.HasHeader("remdb-db-id"));
    }
    EXPECT_EQ(server.DatabaseCount(), 2);
    EXPECT_EQ(server.Counters->ConnectionsCreated, connections);
    // The limit applies to new databases; a registered one goes on working while it is reached.
    // Removing it frees a place, and the next creation succeeds.
    EXPECT_EQ(server.Post("/config", {{"remdb-db-id", first}}).status, 200);
    EXPECT_EQ(server.Post("/removedb", {{"remdb-db-id", first}}).status, 200);
    EXPECT_EQ(server.Post("/").status, 201);
}

TEST(RemoteDBModuleTest, OnlyExactDenyPreventsRecreation) {
    TEngineServer server;
    const std::string id = server.NewDatabase();
    std::string lowerId = id;
    // The cast to unsigned char is required because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lowerId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // Ids are compared with regard to case, so the lower-case form is unknown and the denial takes
    // effect.
    auto denied = server.Post("/config", {{"remdb-db-id", lowerId}, {"remdb-db-recreate", "deny"}});
    EXPECT_EQ(denied.status, 410);
    EXPECT_FALSE(denied.HasHeader("remdb-db-id"));

    // "Deny" is not the exact word, so it is ignored and the unknown id leads to a new database.
    // Together with the first one that makes two; the denied request added none.
    auto recreated = server.Post("/config", {{"remdb-db-id", "gone"}, {"remdb-db-recreate", "Deny"}});
    EXPECT_EQ(recreated.status, 200);
    EXPECT_TRUE(IsDatabaseId(recreated.Header("remdb-db-id")));
    EXPECT_NE(recreated.Header("remdb-db-id"), id);
    EXPECT_EQ(server.DatabaseCount(), 2);
}

TEST(RemoteDBModuleTest, CredentialsAreDemandedWhenBothAreConfigured) {
    TEngineServer server([](TRemoteDBModule& m) {
        m.SetUserName("admin");
        m.SetPassword("pa:ss");
    });
    struct TCase {
        const char* Name;
        TestHeaders Headers;
        int Status;
    };
    // The user name ends at the first colon, so "admin:pa:ss" means the password "pa:ss", while
    // "adminpa:ss" names another user although its letters are the same. User name and password
    // are compared exactly, but the scheme name in any case.
    const TCase cases[] = {
        {"missing", {}, 401},
        {"wrong password", {{"authorization", BasicAuth("admin:pa")}}, 401},
        {"wrong user case", {{"authorization", BasicAuth("Admin:pa:ss")}}, 401},
        {"other scheme", {{"authorization", "Bearer abc"}}, 401},
        {"no colon", {{"authorization", BasicAuth("adminpa")}}, 401},
        {"colon moved", {{"authorization", BasicAuth("adminpa:ss")}}, 401},
        {"password with colon", {{"authorization", BasicAuth("admin:pa:ss")}}, 201},
        {"lower-case scheme", {{"authorization", BasicAuth("admin:pa:ss", "basic ")}}, 201},
    };
    for (const auto& c : cases) {
        // Taken anew for each row because the accepted rows add a database, whereas a refused one
        // must leave the count alone.
        int before = server.DatabaseCount();
        auto result = server.Post("/", c.Headers);
        EXPECT_EQ(result.status, c.Status) << c.Name;
        if (c.Status == 401) {
            EXPECT_EQ(result.Header("www-authenticate"), "Basic") << c.Name;
            EXPECT_EQ(server.DatabaseCount(), before) << c.Name;
        }
    }

    const std::string id = server.NewDatabase({{"authorization", BasicAuth("admin:pa:ss")}});
    ASSERT_FALSE(id.empty());
    // Knowing a valid id does not replace the credentials, not even for a removal. The last
    // request succeeds with the same id, which shows that the refused /removedb left the database
    // in place.
    EXPECT_EQ(server.Post("/config", {{"remdb-db-id", id}}).status, 401);
    EXPECT_EQ(server.Post("/config", {{"remdb-db-id", id}, {"authorization", BasicAuth("admin:wrong")}}).status, 401);
    EXPECT_EQ(server.Post("/removedb", {{"remdb-db-id", id}}).status, 401);
    EXPECT_EQ(server.Post("/config", {{"remdb-db-id", id}, {"authorization", BasicAuth("admin:pa:ss")}}).status, 200);
}

// Authentication starts when both a user name and a password are set. With one of them, requests
// pass with wrong credentials and with none, both when creating a database and when using it.
TEST(RemoteDBModuleTest, OnlyOneCredentialConfiguredRefusesNothing) {
    for (bool userOnly : {true, false}) {
        TEngineServer server([&](TRemoteDBModule& m) { userOnly ? m.SetUserName("admin") : m.SetPassword("secret"); });
        const std::string id = server.NewDatabase({{"authorization", BasicAuth("someone:else")}});
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(server.Post("/config", {{"remdb-db-id", id}}).status, 200);
        EXPECT_EQ(server.Post("/config", {{"remdb-db-id", id}, {"authorization", BasicAuth("x:y")}}).status, 200);
        EXPECT_FALSE(server.NewDatabase().empty());
    }
}

TEST(RemoteDBModuleTest, ConfigReportsTheModuleDefaultTimeout) {
    TEngineServer server;
    // The database gets a timeout of its own, 5000, yet the answer below reports 300000: /config
    // describes the module's setting and not that of the database asked.
    const std::string id = server.NewDatabase({{"remdb-db-timeout", "5000"}});
    auto result = server.Post("/config", {{"remdb-db-id", id}});
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.Header("content-type"), "application/json");
    EXPECT_EQ(result.body, R"({"config":{"version":3,"sqldialect":"FakeDialect","instancetimeout":300000}})");
}

TEST(RemoteDBModuleTest, TransactionsAndTheirErrors) {
    TEngineServer server;
    const std::string id = server.NewDatabase();
    const TestHeaders headers{{"remdb-db-id", id}};
    EXPECT_EQ(server.Post("/begin", headers).status, 200);
    // A second begin inside a transaction is accepted but does not nest: one commit ends the
    // transaction, and the next commit already fails.
    EXPECT_EQ(server.Post("/begin", headers).status, 200);
    EXPECT_EQ(server.Post("/commit", headers).status, 200);
    EXPECT_EQ(server.Counters->Commits, 1);

    auto second = server.Post("/commit", headers);
    EXPECT_EQ(second.status, 500);
    EXPECT_EQ(second.Header("content-type"), "text/plain");
    EXPECT_EQ(second.body, ErrorBody("Cannot commit. Database is not in a transaction."));

    auto rollback = server.Post("/rollback", headers);
    EXPECT_EQ(rollback.status, 500);
    EXPECT_EQ(rollback.body, ErrorBody("Cannot rollback. Database is not in a transaction."));

    EXPECT_EQ(server.Post("/begin", headers).status, 200);
    EXPECT_EQ(server.Post("/rollback", headers).status, 200);
    EXPECT_EQ(server.Counters->Rollbacks, 1);

    // A failed commit rolls the transaction back: the database is not in one afterwards.
    EXPECT_EQ(server.Post("/begin", headers).status, 200);
    // The server is running already; the connection reads the switch at the moment of the commit.
    server.Counters->FailCommit = true;
    auto failed = server.Post("/commit", headers);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "Exception Class: EDatabaseError \r\nMessage: Scripted commit failure");
    // The fake does not count a rollback when its commit raises, so the step from 1 to 2 is a call
    // made by the engine itself.
    EXPECT_EQ(server.Counters->Rollbacks, 2);
    EXPECT_EQ(server.Post("/rollback", headers).body, ErrorBody("Cannot rollback. Database is not in a transaction."));
}

TEST(RemoteDBModuleTest, FactoryWithoutConnectionRegistersNothing) {
    TEngineServer server;
    server.Counters->NoConnections = true;
    auto result = server.Post("/");
    EXPECT_EQ(result.status, 500);
    // Only the class and the start of the message are fixed here; the wording after them is left
    // open.
    EXPECT_NE(result.body.find("Exception Class: Exception \r\nMessage: "), std::string::npos);
    EXPECT_FALSE(result.HasHeader("remdb-db-id"));
    EXPECT_EQ(server.DatabaseCount(), 0);
}

// The connection object exists before Connect raises, so besides leaving no entry the engine has
// to release that object, which the destroyed count of 1 confirms.
TEST(RemoteDBModuleTest, FailedConnectLeavesNoDatabase) {
    TEngineServer server;
    server.Counters->FailConnect = true;
    auto result = server.Post("/");
    EXPECT_EQ(result.status, 500);
    EXPECT_EQ(result.body, "Exception Class: EDatabaseError \r\nMessage: Scripted connect failure");
    EXPECT_FALSE(result.HasHeader("remdb-db-id"));
    EXPECT_EQ(server.DatabaseCount(), 0);
    EXPECT_EQ(server.Counters->ConnectionsDestroyed, 1);
}

TEST(RemoteDBModuleTest, DatabaseHooksSeeCreationAndRemovalOnce) {
    std::mutex lock;
    std::vector<std::string> created, destroyed;
    TEngineServer server([&](TRemoteDBModule& m) {
        m.SetOnDatabaseCreate([&](const IPtr<IDatabaseInfo>& info) {
            std::lock_guard guard(lock);
            // The three parts are joined into one text, so a single comparison covers the id, the
            // client's own id from its header and the peer address.
            created.push_back(info->GetId() + "|" + info->GetClientID() + "|" + info->GetClientIP());
        });
        m.SetOnDatabaseDestroy([&](const IPtr<IDatabaseInfo>& info) {
            std::lock_guard guard(lock);
            destroyed.push_back(info->GetId());
        });
    });
    const std::string id = server.NewDatabase({{"remdb-client-id", "desk-7"}});
    EXPECT_EQ(server.Post("/removedb", {{"remdb-db-id", id}}).status, 200);
    // Removing the same id again still answers 200, but it must not call the destroy hook a second
    // time.
    EXPECT_EQ(server.Post("/removedb", {{"remdb-db-id", id}}).status, 200);
    // Declared after the server and so released before the server is destroyed, which lets a hook
    // that runs during shutdown take the lock.
    std::lock_guard guard(lock);
    EXPECT_EQ(created, std::vector<std::string>{id + "|desk-7|127.0.0.1"});
    EXPECT_EQ(destroyed, std::vector<std::string>{id});
    EXPECT_EQ(server.Counters->ConnectionsDestroyed, 1);
}

}  // namespace
}  // namespace quillon::remotedb::testing
