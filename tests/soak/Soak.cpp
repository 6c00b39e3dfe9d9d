// QuillonSoak: many clients work against the real QuillonAppserver binary (over TCP to the
// Firebird server of the tests' fixture) while faults are injected: SIGTERM and a restart, killed attachments, clients that vanish in the
// middle of a request, the administrator's DELETE, tight time limits. Every row a client writes
// has an id of its own, and the soak keeps a ledger: rows whose commit was acknowledged (200) must
// be there at the end, rows whose request was refused or cancelled (a complete error answer) must
// not; rows whose answer never came may be either. At the end no remote database and no attachment
// may be left, the server's resident memory must have stayed bounded, and every stop must have
// ended with status 0.
//
//     QuillonSoak [SECONDS]     (default: QUILLON_SOAK_SECONDS, else 60)
//
// Run through CTest (scripts/soak.sh), which starts the Firebird server it needs.
// Prints what it did and "soak: N passed, N failed"; exit status 0 when nothing failed.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/Scramble.h"
#include "client/RequestBody.h"
#include "firebird/FirebirdConnection.h"
#include "firebird/FirebirdQuery.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "support/HttpTestClient.h"

namespace {

using namespace std::chrono_literals;
using namespace quillon::testing;
using quillon::client::TRequestBody;

constexpr int kClients = 8;
constexpr auto kAnswerLimit = 60s;
constexpr std::int64_t kMemoryBoundKiB = 1024 * 1024;  // 1 GiB of resident memory

// What became of the rows of each request.
class TLedger {
public:
    void Acknowledged(const std::vector<std::int64_t>& ids) { Add(acknowledged_, ids); }
    void Refused(const std::vector<std::int64_t>& ids) { Add(refused_, ids); }
    std::vector<std::int64_t> AcknowledgedIds() {
        std::lock_guard lock(mutex_);
        return acknowledged_;
    }
    std::vector<std::int64_t> RefusedIds() {
        std::lock_guard lock(mutex_);
        return refused_;
    }

private:
    void Add(std::vector<std::int64_t>& to, const std::vector<std::int64_t>& ids) {
        std::lock_guard lock(mutex_);
        to.insert(to.end(), ids.begin(), ids.end());
    }
    std::mutex mutex_;
    std::vector<std::int64_t> acknowledged_;
    std::vector<std::int64_t> refused_;
};

struct TCounts {
    std::atomic<int> Requests{0}, Acknowledged{0}, Refused{0}, Unanswered{0}, Vanished{0};
    std::atomic<int> Deletes{0}, Kills{0}, Restarts{0};
};

class TSoak {
public:
    explicit TSoak(std::chrono::seconds duration)
        : duration_(duration), firebird_(quillon::testfb::FixtureServer()) {
        const std::string database = quillon::testfb::CreateServerDatabase(
            firebird_, kFile, {"create table soak (id bigint not null primary key, client integer)"});
        server_.WriteConfig("[Appserver]\nHTTPPort=" + std::to_string(port_) + "\nMaxConnections=64\n[Parameter]\nDatabase=" +
                           database + "\nUser_Name=SYSDBA\nPassword=" + quillon::appserver::ScrambleText(firebird_.Password) +
                           "\n");
    }

    int Run() {
        if (!server_.Start()) return Fail("the server did not start: " + server_.Stderr());
        const auto end = std::chrono::steady_clock::now() + duration_;
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) clients.emplace_back([this, c, end] { Client(c, end); });
        std::thread injector([this, end] { Inject(end); });
        for (auto& client : clients) client.join();
        injector.join();
        Check();
        std::cout << "soak: " << counts_.Requests << " requests (" << counts_.Acknowledged << " acknowledged, "
                  << counts_.Refused << " refused or cancelled, " << counts_.Unanswered << " unanswered, "
                  << counts_.Vanished << " clients vanished); " << counts_.Deletes << " deletes, " << counts_.Kills
                  << " attachment kills, " << counts_.Restarts << " restarts; most resident memory "
                  << maxRssKiB_ / 1024 << " MiB\n";
        std::cout << "soak: " << passed_ << " passed, " << failed_ << " failed\n";
        return failed_ == 0 ? 0 : 1;
    }

private:
    HttpResult Post(const std::string& path, TestHeaders headers, std::string body = {}) {
        HttpTestRequest request;
        request.port = port_;
        request.method = "POST";
        request.path = path;
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.timeout = kAnswerLimit;
        ++counts_.Requests;
        const auto sent = std::chrono::steady_clock::now();
        HttpResult answer = Send(request);
        if (!answer.ok() && std::chrono::steady_clock::now() - sent >= kAnswerLimit - 1s) Stuck(path + ": " + answer.error);
        return answer;
    }
    // A request the server did not answer within its limit: the first one found prints where the
    // server's threads wait.
    void Stuck(const std::string& what) {
        Expect(false, "no answer within " + std::to_string(kAnswerLimit.count()) + " s to " + what +
                          (stacksShown_.exchange(true) ? "" : server_.ThreadStacks()));
    }
    HttpResult Command(const std::string& id, const std::string& command, std::string body = {},
                       TestHeaders extra = {}) {
        extra.emplace_back("remdb-db-id", id);
        extra.emplace_back("remdb-db-recreate", "deny");
        return Post("/" + command, std::move(extra), std::move(body));
    }
    std::vector<std::int64_t> NextIds(int count) {
        std::vector<std::int64_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(nextId_++);
        return ids;
    }
    static std::string Insert(const std::vector<std::int64_t>& ids, int client) {
        if (ids.size() == 1)
            return TRequestBody::Single("insert into soak (id, client) values (" + std::to_string(ids[0]) + ", " +
                                        std::to_string(client) + ")")
                .Bytes();
        auto body = TRequestBody::Batch("insert into soak (id, client) values (?, " + std::to_string(client) + ")",
                                        static_cast<std::int32_t>(ids.size()));
        body.Record("", quillon::dbaccess::ftLargeint);
        for (auto id : ids) body.Value(quillon::client::wire::Int64(id));
        return body.Bytes();
    }
    // Whether an answer says its request changed nothing: refused before it ran, or cancelled.
    // Any other error (a connection lost during a commit, say) leaves the outcome unknown.
    static bool Refused(const HttpResult& answer) {
        return answer.ok() && (answer.status == 401 || answer.status == 410 || answer.status == 503 ||
                               (answer.status == 500 && answer.body.find("was cancelled") != std::string::npos));
    }
    // Books the rows of a write by its answer: acknowledged, refused, or unknown.
    void Book(const HttpResult& answer, const std::vector<std::int64_t>& ids) {
        if (answer.ok() && answer.status == 200) {
            ledger_.Acknowledged(ids);
            ++counts_.Acknowledged;
        } else if (Refused(answer)) {
            ledger_.Refused(ids);
            ++counts_.Refused;
        } else {
            ++counts_.Unanswered;
        }
    }

    void Client(int client, std::chrono::steady_clock::time_point end) {
        std::mt19937 random(static_cast<unsigned>(client) * 7919u + 17u);
        std::string id;
        while (std::chrono::steady_clock::now() < end) {
            if (id.empty()) {
                const HttpResult created = Post("/", {});
                if (created.status != 201) {
                    std::this_thread::sleep_for(200ms);
                    continue;
                }
                id = created.Header("remdb-db-id");
            }
            switch (random() % 6) {
                case 0: {  // one row
                    const auto ids = NextIds(1);
                    Book(Command(id, "execute", Insert(ids, client)), ids);
                    break;
                }
                case 1: {  // a batch, sometimes under a tight time limit
                    const auto ids = NextIds(200 + static_cast<int>(random() % 2000));
                    TestHeaders extra{{"content-type", "application/vnd.varnel.remdb.sqlbatchparams"}};
                    if (random() % 3 == 0) extra.emplace_back("remdb-stmt-timeout", std::to_string(5 + random() % 50));
                    Book(Command(id, "execute", Insert(ids, client), extra), ids);
                    break;
                }
                case 2:
                    Transaction(id, client, random);
                    break;
                case 3: {  // a stream, read to its end or cut off
                    TestHeaders extra{{"te", "chunked"}};
                    if (random() % 2) extra.emplace_back("accept-encoding", "deflate");
                    Command(id, "open", TRequestBody::Single("select id, client from soak").Bytes(), extra);
                    break;
                }
                case 4:
                    Vanish(id, client, random);
                    break;
                default:
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
            }
            // A remote database that is gone (deleted, removed with its lost attachment, or from
            // before a restart) is left for a new one.
            if (Command(id, "config").status == 410) id.clear();
        }
        if (!id.empty()) Post("/removedb", {{"remdb-db-id", id}});
    }

    void Transaction(const std::string& id, int client, std::mt19937& random) {
        if (Command(id, "begin").status != 200) return;
        std::vector<std::int64_t> written;
        bool ok = true;
        for (int step = 0; ok && step < 3; ++step) {
            const auto ids = NextIds(step == 1 ? 500 : 1);
            TestHeaders extra;
            if (ids.size() > 1) extra.emplace_back("content-type", "application/vnd.varnel.remdb.sqlbatchparams");
            if (ids.size() > 1 && random() % 3 == 0) extra.emplace_back("remdb-stmt-timeout", "10");
            const HttpResult answer = Command(id, "execute", Insert(ids, client), extra);
            ok = answer.status == 200;
            if (ok) {
                written.insert(written.end(), ids.begin(), ids.end());
            } else if (Refused(answer)) {
                // A cancelled batch leaves nothing; the transaction goes on without it.
                ledger_.Refused(ids);
                ok = answer.status == 500;
            }
        }
        if (random() % 4 == 0) {
            // Whatever its answer, a rollback asked for never commits.
            if (Command(id, "rollback").ok()) ledger_.Refused(written);
            return;
        }
        Book(Command(id, "commit"), written);
    }

    // A client that sends a batch and vanishes before its answer: the outcome is unknown.
    void Vanish(const std::string& id, int client, std::mt19937& random) {
        const auto ids = NextIds(2000);
        const std::string body = Insert(ids, client);
        TestConnection connection("127.0.0.1", port_);
        if (!connection.connected()) return;
        connection.Write("POST /execute HTTP/1.1\r\nHost: x\r\nremdb-db-recreate: deny\r\nremdb-db-id: " + id +
                         "\r\ncontent-type: application/vnd.varnel.remdb.sqlbatchparams\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
        connection.Close();
        ++counts_.Vanished;
    }

    void Inject(std::chrono::steady_clock::time_point end) {
        std::mt19937 random(4242);
        while (std::chrono::steady_clock::now() + 2s < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 1500));
            SampleMemory();
            switch (random() % 4) {
                case 0: {  // the administrator closes a remote database
                    const std::string list = Get("/api/databases").body;
                    const auto at = list.find("\"Id\":\"");
                    if (at == std::string::npos) break;
                    HttpTestRequest request;
                    request.port = port_;
                    request.method = "DELETE";
                    request.path = "/api/databases/" + list.substr(at + 6, 36);
                    Send(request);
                    ++counts_.Deletes;
                    break;
                }
                case 1: {  // every attachment but the killer's own is killed from outside
                    const HttpResult created = Post("/", {});
                    if (created.status != 201) break;
                    const std::string killer = created.Header("remdb-db-id");
                    Command(killer, "execute",
                            TRequestBody::Single("delete from mon$attachments where mon$attachment_id <> current_connection"
                                                 " and mon$system_flag = 0 and mon$remote_protocol is not null")
                                .Bytes());
                    Post("/removedb", {{"remdb-db-id", killer}});
                    ++counts_.Kills;
                    break;
                }
                case 2:
                    if (random() % 3 == 0) Restart();
                    break;
                default:
                    break;
            }
        }
    }

    HttpResult Get(const std::string& path) {
        HttpTestRequest request;
        request.port = port_;
        request.path = path;
        return Send(request);
    }

    void Restart() {
        const int status = server_.Stop(SIGTERM, 60s);
        const std::string log = server_.Stderr();
        Expect(status == 0, "a stop ended with status " + std::to_string(status) + "; the end of its log:\n" +
                                log.substr(log.size() - std::min<std::size_t>(log.size(), 3000)));
        ++counts_.Restarts;
        if (!server_.Start()) Expect(false, "the server did not start again: " + server_.Stderr());
    }

    void SampleMemory() {
        std::ifstream status("/proc/" + std::to_string(server_.Pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) maxRssKiB_ = std::max<std::int64_t>(maxRssKiB_, std::stoll(line.substr(6)));
    }

    void Check() {
        SampleMemory();
        Expect(server_.ExitStatus() == -1, "the server ended by itself: " + std::to_string(server_.ExitStatus()));
        Expect(Get("/api/databases").body == "[]", "remote databases left: " + Get("/api/databases").body);
        const std::int64_t others = Read(
            "select count(*) from mon$attachments where mon$system_flag = 0 and mon$attachment_id <> current_connection",
            [](std::int64_t) {});
        if (others != 0) {
            std::string attachments;
            Read("select mon$attachment_id, mon$state, mon$remote_pid, mon$timestamp from mon$attachments"
                 " where mon$system_flag = 0 and mon$attachment_id <> current_connection",
                 [&attachments](std::int64_t id) { attachments += " " + std::to_string(id); });
            Expect(false, std::to_string(others) + " attachments were left behind (ids" + attachments + ")" +
                              server_.ThreadStacks());
        }
        const int status = server_.Stop(SIGTERM, 60s);
        Expect(status == 0, "the last stop ended with status " + std::to_string(status));
        Expect(maxRssKiB_ < kMemoryBoundKiB, "resident memory reached " + std::to_string(maxRssKiB_) + " KiB");

        std::cout << "soak: checking " << ledger_.AcknowledgedIds().size() << " acknowledged and "
                  << ledger_.RefusedIds().size() << " refused rows\n";
        const std::unordered_set<std::int64_t> committed = CommittedIds();
        int missing = 0, present = 0;
        for (auto id : ledger_.AcknowledgedIds()) missing += committed.count(id) == 1 ? 0 : 1;
        for (auto id : ledger_.RefusedIds()) present += committed.count(id);
        Expect(missing == 0, std::to_string(missing) + " acknowledged rows are missing");
        Expect(present == 0, std::to_string(present) + " refused or cancelled rows were committed");
    }

    // Runs a query on the soak's database in an attachment of its own, hands every value of its
    // first column to `each`, and returns the last one.
    template <class Each>
    std::int64_t Read(const std::string& sql, Each&& each) const {
        quillon::firebird::TFirebirdConnection connection(
            {"Database=" + firebird_.ConnectionString(kFile), "User_Name=SYSDBA", "Password=" + firebird_.Password});
        quillon::firebird::TFirebirdQuery query(&connection);
        query.SetCommandText(sql);
        query.Open();
        std::int64_t value = -1;
        for (; !query.Eof(); query.Next()) each(value = query.Field(0).Value().As<std::int64_t>());
        query.Close();
        return value;
    }
    std::unordered_set<std::int64_t> CommittedIds() const {
        std::unordered_set<std::int64_t> ids;
        Read("select id from soak", [&ids](std::int64_t id) { ids.insert(id); });
        return ids;
    }

    void Expect(bool condition, const std::string& what) {
        std::lock_guard lock(reportMutex_);
        if (condition) {
            ++passed_;
            return;
        }
        ++failed_;
        std::cout << "soak: FAILED: " << what << "\n";
    }
    int Fail(const std::string& what) {
        Expect(false, what);
        return 1;
    }

    static constexpr const char* kFile = "soak.fdb";

    std::chrono::seconds duration_;
    quillon::testfb::TFirebirdServer firebird_;
    TAppserverProcess server_;
    std::uint16_t port_ = FreePort();
    TLedger ledger_;
    TCounts counts_;
    std::atomic<std::int64_t> nextId_{1};
    std::int64_t maxRssKiB_ = 0;
    std::mutex reportMutex_;
    std::atomic<bool> stacksShown_{false};
    int passed_ = 0;
    int failed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const char* configured = std::getenv("QUILLON_SOAK_SECONDS");
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : configured ? std::strtol(configured, nullptr, 10) : 60;
    if (seconds <= 0) {
        std::cerr << "usage: QuillonSoak [SECONDS]\n";
        return 2;
    }
    try {
        return TSoak(std::chrono::seconds(seconds)).Run();
    } catch (const std::exception& e) {
        std::cout << "soak: FAILED: " << e.what() << "\nsoak: 0 passed, 1 failed\n";
        return 1;
    }
}
