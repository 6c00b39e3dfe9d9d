// Limits that must hold under real work, against the real QuillonAppserver binary: the bound of a
// buffered answer, a request queued behind an administrator's DELETE, a client that resets its
// connection in the middle of a chunked answer, a log reader that went away (SIGPIPE), a stop
// while a Firebird server never answers, a Firebird server whose connection stops answering while
// an attachment is closed or while a statement is cancelled, and the thread count under a TLS load.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/Scramble.h"
#include "client/RequestBody.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "support/HttpTestClient.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;
using client::TRequestBody;

// 50^3 rows of a join of a system table: a few megabytes of answer.
constexpr const char* kManyRows =
    "select a.rdb$relation_name, b.rdb$relation_id, c.rdb$relation_id from rdb$relations a, rdb$relations b, "
    "rdb$relations c";
// Minutes of rows, each slowed by a subquery of its own.
constexpr const char* kEndlessRows =
    "select a.rdb$relation_id, (select count(*) from rdb$fields f where f.rdb$field_name > d.rdb$relation_name)"
    " from rdb$relations a, rdb$relations b, rdb$relations c, rdb$relations d";


HttpResult Command(std::uint16_t port, const std::string& id, const std::string& command, const std::string& sql,
                   TestHeaders extra = {}) {
    extra.emplace_back("remdb-db-id", id);
    extra.emplace_back("remdb-db-recreate", "deny");
    return SendTo(port, "POST", "/" + command, std::move(extra), sql.empty() ? "" : TRequestBody::Single(sql).Bytes());
}

std::string NewDatabase(std::uint16_t port, TestHeaders headers = {}) {
    const HttpResult created = SendTo(port, "POST", "/", std::move(headers));
    EXPECT_EQ(created.status, 201) << created.error << created.body;
    return created.Header("remdb-db-id");
}

// A connected TCP socket to 127.0.0.1:port, or -1.
int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes with a reset instead of an orderly close.
void Reset(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// A TCP forwarder between the server under test and the fixture's Firebird server. Freeze() stops
// forwarding on every connection made so far (they stay open, silent); later ones pass.
class TFreezingProxy {
public:
    explicit TFreezingProxy(int targetPort) : target_(targetPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~TFreezingProxy() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& thread : pumps_) thread.join();
        ::close(listener_);
    }
    std::uint16_t Port() const { return port_; }
    void Freeze() { frozenBelow_ = generation_.load(); }

private:
    void Accept() {
        for (;;) {
            pollfd entry{listener_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) {
                if (stop_) return;
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const int upstream = Connect(static_cast<std::uint16_t>(target_));
            const int generation = generation_++;
            std::lock_guard lock(mutex_);
            pumps_.emplace_back([this, client, upstream, generation] { Pump(client, upstream, generation); });
        }
    }
    void Pump(int a, int b, int generation) {
        char buffer[65536];
        while (!stop_) {
            if (generation < frozenBelow_) {
                std::this_thread::sleep_for(50ms);
                continue;
            }
            pollfd entries[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(entries, 2, 100) <= 0) continue;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(entries[i].fd, buffer, sizeof buffer, 0);
                closed = n <= 0 || ::send(entries[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n;
            }
            if (closed) break;
        }
        ::close(a);
        ::close(b);
    }

    int target_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> generation_{0};
    std::atomic<int> frozenBelow_{0};
    std::mutex mutex_;
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};

int ThreadCount(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

class LimitsE2E : public ::testing::Test {
protected:
    void Start(const std::string& appserverLines, const std::string& parameters = {}) {
        std::string ini = "[Appserver]\nHTTPPort=" + std::to_string(port_) + "\n" + appserverLines + "\n[Parameter]\n";
        if (parameters.empty()) {
            for (const auto& line : database_.ConnectionParams()) ini += line + "\n";
        } else {
            ini += parameters;
        }
        server_.WriteConfig(ini);
        ASSERT_TRUE(server_.Start()) << server_.Stderr();
    }
    // Starts the server on database `file` of the fixture's Firebird server, reached through a
    // freezing proxy, with an administration port (admin_).
    std::unique_ptr<TFreezingProxy> StartBehindProxy(const std::string& file) {
        const testfb::TFirebirdServer firebird = testfb::FixtureServer();
        testfb::CreateServerDatabase(firebird, file, {"create table r (id integer not null primary key)"});
        auto proxy = std::make_unique<TFreezingProxy>(firebird.Port);
        Start("AdminPort=" + std::to_string(admin_),
              "Database=127.0.0.1/" + std::to_string(proxy->Port()) + ":" + firebird.DataDir + "/" + file + "\n" +
                  "User_Name=SYSDBA\nPassword=" + appserver::ScrambleText(firebird.Password) + "\n");
        return proxy;
    }

    testfb::TTestDatabase database_{{"create table r (id integer not null primary key)"}};
    TAppserverProcess server_;
    std::uint16_t port_ = FreePort();
    std::uint16_t admin_ = FreePort();
};

TEST_F(LimitsE2E, ABufferedAnswerStopsAtItsLimitAndAChunkedOneDoesNot) {
    Start("MaxBufferedAnswer=100000");
    const std::string id = NewDatabase(port_);
    for (const bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflate" : "plain");
        TestHeaders headers;
        if (deflate) headers.emplace_back("accept-encoding", "deflate");
        const HttpResult buffered = Command(port_, id, "open", kManyRows, headers);
        EXPECT_EQ(buffered.status, 500);
        EXPECT_NE(buffered.body.find("limit of 100000 bytes"), std::string::npos) << buffered.body.substr(0, 300);
        EXPECT_NE(buffered.body.find("te: chunked"), std::string::npos) << buffered.body.substr(0, 300);
        headers.emplace_back("te", "chunked");
        const HttpResult chunked = Command(port_, id, "open", kManyRows, headers);
        EXPECT_EQ(chunked.status, 200);
        EXPECT_TRUE(chunked.terminatingChunk);
        EXPECT_GT(chunked.body.size(), 100000u);
    }
    EXPECT_EQ(Command(port_, id, "execute", "insert into r (id) values (1)").status, 200);
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

// A request that waited for its remote database while the administrator removed it runs nothing:
// it is answered as one for an unknown id.
TEST_F(LimitsE2E, ARequestQueuedBehindADeleteRunsNothing) {
    Start("");
    const std::string id = NewDatabase(port_);
    auto running = std::async(std::launch::async, [&] {
        return Command(port_, id, "open", kEndlessRows, {{"remdb-stmt-timeout", "60000"}});
    });
    std::this_thread::sleep_for(500ms);
    auto queued = std::async(std::launch::async, [&] { return Command(port_, id, "execute", "insert into r (id) values (7)"); });
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(SendTo(port_, "DELETE", "/api/databases/" + id).status, 204);
    EXPECT_EQ(running.get().status, 500);
    EXPECT_EQ(queued.get().status, 410);
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
    EXPECT_EQ(database_.QueryInt("select count(*) from r"), 0);
}

// A client that resets its connection in the middle of a chunked answer frees its remote database
// at once: the next request is answered without waiting for any write deadline.
TEST_F(LimitsE2E, AResetDuringAChunkedAnswerFreesTheRemoteDatabaseAtOnce) {
    Start("");
    const std::string id = NewDatabase(port_);
    const std::string body = TRequestBody::Single(kEndlessRows).Bytes();
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    const std::string head = "POST /open HTTP/1.1\r\nHost: x\r\nte: chunked\r\nremdb-db-id: " + id +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string request = head + body;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char some[4096];
    ASSERT_GT(::recv(fd, some, sizeof some, 0), 0);  // the answer has begun
    Reset(fd);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Command(port_, id, "execute", "insert into r (id) values (1)").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);  // the write deadline is 60 s
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

// With stderr on a pipe nobody reads, log entries are dropped and the server goes on.
TEST_F(LimitsE2E, ALogReaderThatWentAwayDoesNotEndTheServer) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    server_.SendStderrTo(fds[1]);
    std::string ini = "[Appserver]\nHTTPPort=" + std::to_string(port_) + "\nUserName=u\nPassword=" +
                      appserver::ScrambleText("p") + "\n[Parameter]\n";
    for (const auto& line : database_.ConnectionParams()) ini += line + "\n";
    server_.WriteConfig(ini);
    server_.Launch();
    ::close(fds[1]);
    HttpResult refused;
    for (int i = 0; i < 600 && refused.status != 401; ++i) {
        std::this_thread::sleep_for(100ms);
        refused = SendTo(port_, "POST", "/");  // no credentials: a failed login, logged
    }
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(SendTo(port_, "POST", "/", {{"authorization", "Basic dTpw"}}).status, 201);
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

// A Firebird server that accepts connections and never answers: a request that creates a remote
// database is bounded by ConnectTimeout, and so is the stop.
TEST_F(LimitsE2E, TheStopEndsWhileAFirebirdServerNeverAnswers) {
    TPortHolder silent;  // listens, never accepts, never answers
    Start("ConnectTimeout=2", "Database=127.0.0.1/" + std::to_string(silent.Port()) + ":/nowhere.fdb\n");
    auto creating = std::async(std::launch::async, [&] { return SendTo(port_, "POST", "/"); });
    std::this_thread::sleep_for(500ms);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(server_.Stop(SIGTERM, 60s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 30s);
    creating.wait();
}

// Over TCP: closing an attachment whose connection stopped answering neither blocks the expiry of
// other remote databases nor the stop; the attachment is given up after its deadline and counted.
TEST_F(LimitsE2E, AnAttachmentThatStopsAnsweringIsGivenUp) {
    const auto proxy = StartBehindProxy("limits.fdb");
    const std::string frozen = NewDatabase(port_);
    ASSERT_EQ(Command(port_, frozen, "begin", "").status, 200);
    ASSERT_EQ(Command(port_, frozen, "execute", "insert into r (id) values (1)").status, 200);
    proxy->Freeze();
    const std::string expiring = NewDatabase(port_, {{"remdb-db-timeout", "1000"}});

    auto removal = std::async(std::launch::async, [&] { return SendTo(port_, "DELETE", "/api/databases/" + frozen); });
    // The other remote database expires meanwhile.
    bool expired = false;
    for (int i = 0; i < 100 && !expired; ++i) {
        std::this_thread::sleep_for(100ms);
        expired = SendTo(port_, "GET", "/api/databases").body.find(expiring) == std::string::npos;
    }
    EXPECT_TRUE(expired);
    EXPECT_EQ(removal.get().status, 204);
    const HttpResult metrics = SendTo(admin_, "GET", "/metrics");
    EXPECT_NE(metrics.body.find("quillon_attachments_abandoned_total 1"), std::string::npos) << metrics.body;
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(server_.Stop(SIGTERM, 60s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 30s);
}

// Over TCP: a statement whose Firebird server stops answering is given up once it is cancelled
// (here by its time limit), instead of holding its request and remote database for good.
TEST_F(LimitsE2E, ACancelThatTheFirebirdServerNeverAnswersGivesTheAttachmentUp) {
    const auto proxy = StartBehindProxy("unanswered.fdb");
    const std::string id = NewDatabase(port_);
    ASSERT_EQ(Command(port_, id, "begin", "").status, 200);
    auto running = std::async(std::launch::async, [&] {
        return Command(port_, id, "open", kEndlessRows, {{"remdb-stmt-timeout", "1500"}});
    });
    std::this_thread::sleep_for(500ms);
    proxy->Freeze();
    const auto frozen = std::chrono::steady_clock::now();
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready) << server_.ThreadStacks();
    const HttpResult answer = running.get();
    EXPECT_LT(std::chrono::steady_clock::now() - frozen, 30s);
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("The statement was cancelled: time limit of 1500 ms exceeded (its database connection "
                               "was lost)"),
              std::string::npos)
        << answer.body;
    const HttpResult config = Command(port_, id, "config", "");
    EXPECT_EQ(config.status, 410) << config.body;
    const HttpResult metrics = SendTo(admin_, "GET", "/metrics");
    EXPECT_NE(metrics.body.find("quillon_attachments_abandoned_total 1"), std::string::npos) << metrics.body;
}

// TLS connections hold their slot until they are closed, and worker threads beyond those busy
// end: a TLS load with MaxConnections=4 leaves the thread count bounded.
TEST_F(LimitsE2E, ATlsLoadKeepsTheThreadCountBounded) {
    // Connections over the limit are closed unanswered: a client write may then meet a closed socket.
    ::signal(SIGPIPE, SIG_IGN);
    const std::string tls = (server_.Folder() / "tls").string();
    ASSERT_EQ(std::system(("mkdir -p '" + tls + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                           " -nodes -days 2 -subj /CN=localhost -keyout '" + tls + "/key.pem' -out '" + tls +
                           "/cert.pem' >/dev/null 2>&1").c_str()),
              0);
    const std::uint16_t httpsPort = FreePort();
    Start("MaxConnections=4\nHTTPSPort=" + std::to_string(httpsPort) + "\nCertFile=tls/cert.pem\nKeyFile=tls/key.pem");
    const int before = ThreadCount(server_.Pid());
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                HttpTestRequest request;
                request.port = httpsPort;
                request.tls = true;
                request.path = "/api/databases";
                request.timeout = 30s;
                if (Send(request).status == 200) ++answered;
            }
        });
    }
    std::atomic<bool> loaded{true};
    int most = 0;
    std::thread sampler([&] {
        while (loaded) {
            most = std::max(most, ThreadCount(server_.Pid()));
            std::this_thread::sleep_for(10ms);
        }
    });
    for (auto& client : clients) client.join();
    loaded = false;
    sampler.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_LE(most, before + 4 + 16) << "threads before the load: " << before;
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace quillon::testing
