// Two real QuillonAppservers on one Firebird server behind HAProxy, configured as
// docs/scale-out.md says: every request of a remote database reaches the server that holds it,
// and stopping one server affects only its own remote databases.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/Scramble.h"
#include "client/RequestBody.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "support/HttpTestClient.h"
#include "support/TempFolder.h"

extern char** environ;

namespace quillon::testing {
namespace {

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
    const std::string key = "\"Id\":\"";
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
        const std::string log = (folder_.Path() / "haproxy.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* argv[] = {"haproxy", "-db", "-f", config.c_str(), nullptr};
        if (posix_spawnp(&pid_, "haproxy", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~THaproxy() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    test::TTempFolder folder_;
    pid_t pid_ = -1;
};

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
            ASSERT_TRUE(server->process.Start()) << server->process.Stderr();
        }
        proxy_ = std::make_unique<THaproxy>(port_, a_.port, a_.admin, b_.port, b_.admin);
        // Both servers up in HAProxy's eyes: new remote databases reach each of them.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ListDatabases(port_).status != 200 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(proxy_->Running());
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the first health checks
    }

    // One transaction of two inserts through the proxy; every request names its remote database
    // and refuses a new one, so a request that reached the other server fails.
    void RunTransaction(const std::string& id) {
        const TestHeaders headers = {{"remdb-db-id", id}, {"remdb-db-recreate", "deny"}};
        ASSERT_EQ(Post(port_, "/begin", headers).status, 200);
        for (int n : {1, 2}) {
            const auto insert = client::TRequestBody::Single("insert into visits values ('" + id + "', " +
                                                             std::to_string(n) + ")");
            ASSERT_EQ(Post(port_, "/execute", headers, insert.Bytes()).status, 200) << id;
        }
        ASSERT_EQ(Post(port_, "/commit", headers).status, 200) << id;
    }

    struct TServer {
        TAppserverProcess process;
        std::uint16_t port = FreePort();
        std::uint16_t admin = FreePort();
    };
    TServer a_;
    TServer b_;
    const std::uint16_t port_ = FreePort();
    std::unique_ptr<THaproxy> proxy_;
};

TEST_F(ScaleOutE2E, EachRemoteDatabaseStaysOnItsServerAndAStoppedServerTakesOnlyItsOwn) {
    std::vector<std::string> ids;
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

    const std::set<std::string> onA = ListedIds(a_.port);
    const std::set<std::string> onB = ListedIds(b_.port);
    EXPECT_FALSE(onA.empty());
    EXPECT_FALSE(onB.empty());
    for (const auto& id : ids) EXPECT_NE(onA.count(id), onB.count(id)) << id;  // on exactly one
    EXPECT_EQ(onA.size() + onB.size(), ids.size());
    // The proxy names each client in its PROXY header: the servers see the client, not the proxy.
    HttpTestRequest fromElsewhere;
    fromElsewhere.port = port_;
    fromElsewhere.method = "POST";
    fromElsewhere.headers = {{"remdb-client-id", "behind the proxy"}};
    fromElsewhere.source = "127.0.0.9";
    const HttpResult created = Send(fromElsewhere);
    ASSERT_EQ(created.status, 201) << created.error;
    const std::string listed = ListDatabases(a_.port).body + ListDatabases(b_.port).body;
    EXPECT_NE(listed.find("\"ClientId\":\"behind the proxy\",\"ClientIP\":\"127.0.0.9\""), std::string::npos) << listed;

    ASSERT_EQ(b_.process.Stop(SIGTERM), 0) << b_.process.Stderr();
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
        EXPECT_TRUE(ListedIds(a_.port).count(fresh.Header("remdb-db-id")));
    }
}

}  // namespace
}  // namespace quillon::testing
