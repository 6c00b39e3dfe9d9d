// Real QuillonAppservers behind proxies configured as docs/scale-out.md says: two on one Firebird
// server behind HAProxy (every request of a remote database reaches the server that holds it, and
// stopping one server affects only its own remote databases), and one behind nginx (answers
// stream through it). Behind both, the servers see the client's address, not the proxy's.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/Scramble.h"
#include "client/RequestBody.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "integration/SideProcess.h"
#include "support/HttpTestClient.h"
#include "support/TempFolder.h"

namespace quillon::testing {
namespace {

// The port decides the route: given the proxy's port the request is forwarded, given a server's
// own port it goes there directly. The body may be left out, as for "/begin" and "/commit", which
// carry all they need in their headers.
HttpResult Post(std::uint16_t port, const std::string& path, TestHeaders headers, std::string body = {}) {
    HttpTestRequest request;
    request.port = port;
    request.method = "POST";
    request.path = path;
    request.headers = std::move(headers);
    request.body = std::move(body);
    return Send(request);
}

// The administration API's list of remote databases.
HttpResult ListDatabases(std::uint16_t port) {
    // No remdb-db-id is sent, so through a proxy the answer describes whichever server was picked;
    // a caller that wants one server's list must pass that server's own port.
    HttpTestRequest request;
    request.port = port;
    request.method = "GET";
    request.path = "/api/databases";
    return Send(request);
}

// The ids of the remote databases a server lists.
std::set<std::string> ListedIds(std::uint16_t port) {
    const std::string list = ListDatabases(port).body;
    std::set<std::string> ids;
    // The list is scanned as text, so the key must match the answer's exact spelling, without
    // blanks. Its leading quote keeps "ClientId" from matching.
    const std::string key = "\"Id\":\"";
    // For "Id":"abc" found at 0, the key is 6 characters long, so the id begins at 6, its closing
    // quote is at 9 and substr(6, 3) gives abc. The search then resumes one character after the
    // last match.
    for (auto at = list.find(key); at != std::string::npos; at = list.find(key, at + 1)) {
        const auto begin = at + key.size();
        ids.insert(list.substr(begin, list.find('"', begin) - begin));
    }
    return ids;
}

// HAProxy in the foreground with the configuration of docs/scale-out.md for two servers.
class THaproxy {
public:
    THaproxy(std::uint16_t port, std::uint16_t a, std::uint16_t aAdmin, std::uint16_t b, std::uint16_t bAdmin) {
        const std::string config = (folder_.Path() / "haproxy.cfg").string();
        // Creating a remote database returns its id in a response header; HAProxy stores it with
        // the server that answered and sends later requests naming that id to the same server. Ids
        // it has not stored are hashed, and requests without one are spread in turn. Health checks
        // go to the administration ports, while send-proxy-v2 announces the client's address on
        // the HTTP ports. The temporary stream is closed at the end of this statement, so the file
        // is complete before HAProxy reads it.
        std::ofstream(config) << "global\n"
                                 "  maxconn 512\n"
                                 "defaults\n"
                                 "  mode http\n"
                                 "  timeout connect 2s\n"
                                 "  timeout client 60s\n"
                                 "  timeout server 60s\n"
                                 "  retries 2\n"
                                 "  option redispatch\n"
                                 "frontend quillon\n"
                                 "  bind 127.0.0.1:" << port << "\n"
                                 "  default_backend quillon_servers\n"
                                 "backend quillon_servers\n"
                                 "  balance hdr(remdb-db-id)\n"
                                 "  hash-type consistent\n"
                                 "  stick-table type string len 64 size 1m expire 24h\n"
                                 "  stick match req.hdr(remdb-db-id)\n"
                                 "  stick store-response res.hdr(remdb-db-id)\n"
                                 "  option httpchk GET /live\n"
                                 "  http-check expect status 200\n"
                                 "  default-server inter 300ms fall 1 rise 1 send-proxy-v2\n"
                                 "  server a 127.0.0.1:" << a << " check port " << aAdmin << "\n"
                                 "  server b 127.0.0.1:" << b << " check port " << bAdmin << "\n";
        // With -db HAProxy does not detach into the background, so the process started here stays
        // the one that Running() asks about.
        process_ = std::make_unique<TSideProcess>(std::vector<std::string>{"haproxy", "-db", "-f", config},
                                                  folder_.Path() / "haproxy.log");
    }
    bool Running() const { return process_->Running(); }

private:
    // Declared before process_, and so destroyed after it: the configuration and log outlive the
    // process that uses them.
    test::TTempFolder folder_;
    std::unique_ptr<TSideProcess> process_;
};

// Two servers share one Firebird database, but each holds its own remote databases with their open
// transactions. That is why requests have to be routed by id although the stored rows are the same
// for both.
class ScaleOutE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const testfb::TFirebirdServer firebird = testfb::FixtureServer();
        const std::string database = testfb::CreateServerDatabase(
            firebird, "scale-out.fdb", {"create table visits (db varchar(64) not null, n integer not null)"});
        for (auto* server : {&a_, &b_}) {
            server->process.WriteConfig("[Appserver]\nHTTPPort=" + std::to_string(server->port) +
                                        "\nAdminPort=" + std::to_string(server->admin) + "\nTrustedProxies=127.0.0.1" +
                                        "\n\n[Parameter]\nDatabase=" + database +
                                        "\nUser_Name=SYSDBA\nPassword=" + appserver::ScrambleText(firebird.Password) +
                                        "\n");
            // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so no
            // test runs with proxy_ still null.
            ASSERT_TRUE(server->process.Start()) << server->process.Stderr();
        }
        proxy_ = std::make_unique<THaproxy>(port_, a_.port, a_.admin, b_.port, b_.admin);
        // Both servers up in HAProxy's eyes: new remote databases reach each of them.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A 200 through the proxy shows that one server answers, not that both do, hence the extra
        // wait after this loop.
        while (ListDatabases(port_).status != 200 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(proxy_->Running());
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the first health checks
    }

    // One transaction of two inserts through the proxy; every request names its remote database
    // and refuses a new one, so a request that reached the other server fails.
    void RunTransaction(const std::string& id) {
        const TestHeaders headers = {{"remdb-db-id", id}, {"remdb-db-recreate", "deny"}};
        // Each step is an HTTP request of its own, while the transaction stays open in the server
        // between them. All four must therefore reach the server that ran "/begin".
        ASSERT_EQ(Post(port_, "/begin", headers).status, 200);
        for (int n : {1, 2}) {
            const auto insert = client::TRequestBody::Single("insert into visits values ('" + id + "', " +
                                                             std::to_string(n) + ")");
            ASSERT_EQ(Post(port_, "/execute", headers, insert.Bytes()).status, 200) << id;
        }
        ASSERT_EQ(Post(port_, "/commit", headers).status, 200) << id;
    }

    // The ports are picked when the fixture is constructed, so they are known before SetUp writes
    // either server's configuration or the proxy's.
    struct TServer {
        TAppserverProcess process;
        std::uint16_t port = FreePort();
        std::uint16_t admin = FreePort();
    };
    TServer a_;
    TServer b_;
    const std::uint16_t port_ = FreePort();
    // Declared last, so it is destroyed first: HAProxy ends before the servers it forwards to.
    std::unique_ptr<THaproxy> proxy_;
};

TEST_F(ScaleOutE2E, EachRemoteDatabaseStaysOnItsServerAndAStoppedServerTakesOnlyItsOwn) {
    std::vector<std::string> ids;
    // These requests carry no id to hash, so HAProxy hands them out in turn; sixteen are plenty
    // for both servers to receive some, which is checked below.
    for (int i = 0; i < 16; ++i) {
        const HttpResult created = Post(port_, "/", {});
        ASSERT_EQ(created.status, 201) << created.error << created.body;
        ids.push_back(created.Header("remdb-db-id"));
    }
    for (const auto& id : ids) RunTransaction(id);
    // "te" is a hop-by-hop header, and HAProxy does not pass it on: as docs/scale-out.md says, an
    // answer asked for in chunks comes whole (with its length) through it.
    const HttpResult streamed = Post(port_, "/open", {{"remdb-db-id", ids[0]}, {"te", "chunked"}},
                                     client::TRequestBody::Single("select * from visits").Bytes());
    EXPECT_EQ(streamed.status, 200) << streamed.body;
    EXPECT_FALSE(streamed.chunked);
    EXPECT_TRUE(streamed.HasHeader("content-length"));

    // Both lists are taken before the extra database below is created and before server b stops,
    // because they later decide what each id should still be able to do.
    const std::set<std::string> onA = ListedIds(a_.port);
    const std::set<std::string> onB = ListedIds(b_.port);
    EXPECT_FALSE(onA.empty());
    EXPECT_FALSE(onB.empty());
    // count() on a set is 0 or 1, so an id on one server compares 1 with 0 and passes, while an id
    // on both (1 and 1) or on neither (0 and 0) fails.
    for (const auto& id : ids) EXPECT_NE(onA.count(id), onB.count(id)) << id;  // on exactly one
    // Rules out remote databases nobody asked for: a split of 9 and 7 matches the 16 ids, but one
    // created by a misrouted request would make it 17.
    EXPECT_EQ(onA.size() + onB.size(), ids.size());
    // The proxy names each client in its PROXY header: the servers see the client, not the proxy.
    HttpTestRequest fromElsewhere;
    fromElsewhere.port = port_;
    fromElsewhere.method = "POST";
    fromElsewhere.headers = {{"remdb-client-id", "behind the proxy"}};
    fromElsewhere.source = "127.0.0.9";
    const HttpResult created = Send(fromElsewhere);
    ASSERT_EQ(created.status, 201) << created.error;
    // HAProxy may have chosen either server for this database, so both lists are searched as one
    // text.
    const std::string listed = ListDatabases(a_.port).body + ListDatabases(b_.port).body;
    EXPECT_NE(listed.find("\"ClientId\":\"behind the proxy\",\"ClientIP\":\"127.0.0.9\""), std::string::npos) << listed;

    ASSERT_EQ(b_.process.Stop(SIGTERM), 0) << b_.process.Stderr();
    // Checks run every 300 ms and a single failure is enough ("fall 1"), so one second leaves room
    // for about three.
    std::this_thread::sleep_for(std::chrono::seconds(1));  // HAProxy marks it down
    const auto insert = client::TRequestBody::Single("insert into visits values ('after', 3)");
    for (const auto& id : ids) {
        if (onA.count(id)) {
            // Untouched: its transaction still runs on its own server.
            RunTransaction(id);
            continue;
        }
        // Gone with its server: 410 when the client refuses a new one, else a fresh one elsewhere.
        EXPECT_EQ(Post(port_, "/execute", {{"remdb-db-id", id}, {"remdb-db-recreate", "deny"}}, insert.Bytes()).status,
                  410) << id;
        const HttpResult fresh = Post(port_, "/execute", {{"remdb-db-id", id}}, insert.Bytes());
        EXPECT_EQ(fresh.status, 200) << id;
        EXPECT_FALSE(fresh.Header("remdb-db-id").empty());
        EXPECT_NE(fresh.Header("remdb-db-id"), id);
        // Server a is the only one left, so the new id has to be in its list.
        EXPECT_TRUE(ListedIds(a_.port).count(fresh.Header("remdb-db-id")));
    }
}

// nginx in the foreground, one process, with the configuration of docs/scale-out.md for one server.
class TNginx {
public:
    TNginx(std::uint16_t port, std::uint16_t server) {
        const std::string root = folder_.Path().string();
        const std::string config = root + "/nginx.conf";
        // nginx drops TE by default, so it is set explicitly to let a request for chunks reach the
        // server. HTTP/1.1 towards the server permits a chunked answer, and with buffering off its
        // parts are passed on as they arrive. The client's address travels in X-Forwarded-For. The
        // pid, log and temporary paths lie in the test's own folder, away from any system-wide
        // nginx.
        std::ofstream(config) << "daemon off;\nmaster_process off;\npid " << root << "/nginx.pid;\n"
                              << "error_log " << root << "/error.log;\nevents {}\nhttp {\n"
                              << "  access_log off;\n  client_body_temp_path " << root << "/body;\n"
                              << "  proxy_temp_path " << root << "/proxy;\n"
                              << "  upstream quillon { server 127.0.0.1:" << server << "; }\n"
                              << "  server {\n    listen 127.0.0.1:" << port << ";\n"
                              << "    client_max_body_size 512m;\n"
                              << "    location / {\n"
                              << "      proxy_pass http://quillon;\n"
                              << "      proxy_http_version 1.1;\n"
                              << "      proxy_set_header Host $host;\n"
                              << "      proxy_set_header TE $http_te;\n"
                              << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
                              << "      proxy_buffering off;\n"
                              << "      proxy_request_buffering off;\n"
                              << "      proxy_read_timeout 3600s;\n    }\n  }\n}\n";
        process_ = std::make_unique<TSideProcess>(std::vector<std::string>{"nginx", "-p", root, "-c", config},
                                                  folder_.Path() / "nginx.log");
    }
    bool Running() const { return process_->Running(); }

private:
    // Destroyed after process_, so nginx has ended before its folder goes.
    test::TTempFolder folder_;
    std::unique_ptr<TSideProcess> process_;
};

TEST(NginxE2E, AnswersStreamThroughItAndTheServerSeesTheClient) {
    const testfb::TFirebirdServer firebird = testfb::FixtureServer();
    const std::string database = testfb::CreateServerDatabase(firebird, "nginx.fdb");
    TAppserverProcess server;
    const std::uint16_t serverPort = FreePort();
    server.WriteConfig("[Appserver]\nHTTPPort=" + std::to_string(serverPort) + "\nTrustedProxies=127.0.0.1\n" +
                       "\n[Parameter]\nDatabase=" + database + "\nUser_Name=SYSDBA\nPassword=" +
                       appserver::ScrambleText(firebird.Password) + "\n");
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const std::uint16_t port = FreePort();
    // Declared after the server, so nginx ends first, also when an assertion leaves the test
    // early.
    TNginx nginx(port, serverPort);
    HttpTestRequest create;
    create.port = port;
    create.method = "POST";
    create.headers = {{"remdb-client-id", "behind nginx"}};
    create.source = "127.0.0.9";
    HttpResult created;
    // Creating the database doubles as the wait for nginx to listen. The first attempt is
    // immediate and each later one waits 100 ms, so the pauses add up to at most 99 x 100 ms,
    // about 10 s.
    for (int attempt = 0; attempt < 100 && created.status != 201; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        created = Send(create);
    }
    ASSERT_EQ(created.status, 201) << created.error << created.body;
    ASSERT_TRUE(nginx.Running());

    const auto query = client::TRequestBody::Single("select rdb$relation_id from rdb$relations");
    // Both queries below name the same remote database and refuse a new one, so neither can be
    // answered from a replacement.
    const TestHeaders named = {{"remdb-db-id", created.Header("remdb-db-id")}, {"remdb-db-recreate", "deny"}};
    TestHeaders chunked = named;
    chunked.push_back({"te", "chunked"});
    const HttpResult streamed = Post(port, "/open", chunked, query.Bytes());
    EXPECT_EQ(streamed.status, 200) << streamed.body;
    EXPECT_TRUE(streamed.chunked);  // the server streamed it: a buffered answer would carry its length
    const HttpResult buffered = Post(port, "/open", named, query.Bytes());
    EXPECT_EQ(buffered.status, 200);
    // The two requests differ only in "te", so equal bodies show that streaming changes how the
    // answer is framed, not its content.
    EXPECT_EQ(buffered.body, streamed.body);
    EXPECT_TRUE(buffered.HasHeader("content-length"));

    // Asked at the server's own port, since the question is which address the server recorded for
    // the request that came through nginx.
    const std::string listed = ListDatabases(serverPort).body;
    EXPECT_NE(listed.find("\"ClientId\":\"behind nginx\",\"ClientIP\":\"127.0.0.9\""), std::string::npos) << listed;
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
}

}  // namespace
}  // namespace quillon::testing
