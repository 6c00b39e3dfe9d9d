/*
 * Runs the server on real sockets with a lambda in place of a module, and checks what goes over
 * the wire, what is logged and which threads remain. Most tests start the server, send one request
 * and look at the parsed answer. Those about limits and stopping hold requests inside the handler
 * with a gate, so the test decides when they go on. Limits and extra bindings are set before the
 * start. The last test leaves the server out and drives listener and worker pool directly.
 */
#include "http/HttpServer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/Exception.h"
#include "http/HttpListener.h"
#include "http/TestServer.h"
#include "http/WorkerPool.h"

namespace quillon::http {
namespace {

using quillon::testing::HttpResult;
using quillon::testing::Send;
using quillon::testing::TestConnection;
using testing::TTestServer;

// The letters repeat every 26 bytes, so a piece that is lost or out of place usually shows: the
// one at offset 1000 starts with 'm', as 1000 % 26 is 12.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Lets a test hold requests inside the module until it releases them.
class TGate {
public:
    // Announces the arrival before blocking, so WaitEntered can return while the request is still
    // held. The wait has no time limit; Open has to be called before anything waits for these
    // requests to finish.
    void Enter() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool WaitEntered(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_ >= count; });
    }
    // The gate stays open for good, and later requests pass straight through.
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

// Linux lists each thread of the process as a numbered directory here. Names starting with a dot
// are the "." and ".." entries and are not counted. The result is 0 if the directory cannot be
// opened.
int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (auto* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

TEST(HttpServer, BufferedAnswerCarriesContentLengthAndClosesConnection) {
    const std::string payload = Pattern(50000);
    TTestServer server([&](TWebContext& c) {
        c.Response().SetStatusCode(200);
        c.Response().SetContentType("application/octet-stream");
        c.Response().Body().Write(payload);
        // Even after 50000 bytes nothing has been sent: the answer is held back until the handler
        // returns, when its length is known.
        EXPECT_FALSE(c.Response().HeadersSent());
    });
    server.Start();
    const HttpResult r = Send(server.Request("GET", "/"));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.chunked);
    EXPECT_EQ(r.Header("Content-Length"), "50000");
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_EQ(r.body, payload);
}

TEST(HttpServer, ChunkedAnswerStreamsChunksOfAtLeast16KiB) {
    const std::string payload = Pattern(100000);
    TTestServer server([&](TWebContext& c) {
        c.Response().SetStatusCode(200);
        c.Response().SetChunked(true);
        for (std::size_t offset = 0; offset < payload.size(); offset += 1000) {
            c.Response().Body().Write(std::string_view(payload).substr(offset, 1000));
            // In chunked mode the headers leave with the first write, however small it is.
            EXPECT_TRUE(c.Response().HeadersSent());
        }
    });
    server.Start();
    const HttpResult r = Send(server.Request("GET", "/"));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.chunked);
    EXPECT_FALSE(r.HasHeader("Content-Length"));
    EXPECT_TRUE(r.terminatingChunk);
    EXPECT_EQ(r.body, payload);
    // With a single chunk the loop below would check nothing, so at least two are required. The
    // last chunk is exempt because it carries whatever remains; each other one needs the bytes of
    // at least 17 writes, as 16 make only 16000.
    ASSERT_GE(r.chunkSizes.size(), 2u);
    for (std::size_t i = 0; i + 1 < r.chunkSizes.size(); ++i) EXPECT_GE(r.chunkSizes[i], 16384u);
}

TEST(HttpServer, ModuleThatLeavesTheResponseGetsPresetStatusAndEmptyBody) {
    TTestServer server([](TWebContext&) {});
    server.Start();
    const HttpResult r = Send(server.Request("POST", "/x"));
    ASSERT_TRUE(r.ok()) << r.error;
    // A module that sets nothing must not look successful, so the status starts out as 400.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Header("Content-Length"), "0");
    EXPECT_EQ(r.body, "");
}

TEST(HttpServer, RequestReachesModuleAsSent) {
    TTestServer server([](TWebContext& c) {
        auto& q = c.Request();
        std::string text = q.MethodName() + "|" + q.Header("x-multi") + "|" + q.RemoteAddress() + "|" + q.Body();
        for (const auto& s : c.RelativeSegments()) text += "|" + s;
        c.Response().SetStatusCode(200);
        c.Response().Body().Write(text);
    });
    server.Start();
    auto request = server.Request("post", "/open%20x/b/?q=1");
    // The raw text covers several rules at once. The override header turns "post" into PATCH, the
    // two X-Multi lines are trimmed and joined with a comma, and the path is decoded into "open x"
    // and "b", without the query or an empty last segment.
    request.raw = "post /open%20x/b/?q=1 HTTP/1.1\r\nHost: h\r\nX-Multi:  one \r\nx-multi: two\r\n"
                  "X-HTTP-Method-Override: patch\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody";
    const HttpResult r = Send(request);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "PATCH|one,two|127.0.0.1|body|open x|b");
    // The interim answer has to come first, since the client asked for it before its body.
    EXPECT_TRUE(r.raw.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << r.raw;
}

TEST(HttpServer, EscapedErrorBecomes500WithPlainTextBodyAndLogLine) {
    struct Case {
        std::function<void()> raise;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {[] { throw Exception("boom"); }, "Exception"},
        {[] { throw Exception("boom", "EDatabaseError"); }, "EDatabaseError"},
        {[] { throw std::out_of_range("boom"); }, "ERangeError"},
    };
    for (const auto& test : cases) {
        // Nothing has been written when the error is raised, so the prepared answer can still be
        // dropped as a whole: status, X-Gone and chunked mode all give way to the error text.
        TTestServer server([&](TWebContext& c) {
            c.Response().SetStatusCode(200);
            c.Response().SetHeader("X-Gone", "1");
            c.Response().SetChunked(true);
            test.raise();
        });
        server.Start();
        const HttpResult r = Send(server.Request("POST", "/"));
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 500);
        EXPECT_FALSE(r.chunked);
        EXPECT_FALSE(r.HasHeader("X-Gone"));
        EXPECT_EQ(r.Header("Content-Type"), "text/plain");
        EXPECT_EQ(r.body, "Exception Class: " + test.kind + " \r\nMessage: boom");
        // Stopping waits for the running request, so the log is complete when it is read.
        server.server.SetActive(false);
        EXPECT_EQ(server.Log(), std::vector<std::string>{"Exception on process requesting. " + test.kind + ": boom"});
    }
}

// The status line is already with the client and cannot become 500. The chunked body is still
// properly ended, so the client sees a complete 200 and the error shows only in the log.
TEST(HttpServer, ErrorAfterHeadersWentOutOnlyCompletesTheAnswer) {
    const std::string payload = Pattern(20000);
    TTestServer server([&](TWebContext& c) {
        c.Response().SetStatusCode(200);
        c.Response().SetChunked(true);
        c.Response().Body().Write(payload);
        throw Exception("late");
    });
    server.Start();
    const HttpResult r = Send(server.Request("POST", "/"));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.terminatingChunk);
    EXPECT_EQ(r.body, payload);
    server.server.SetActive(false);
    EXPECT_EQ(server.Log(), std::vector<std::string>{"Exception on process requesting. Exception: late"});
}

TEST(HttpServer, MalformedRequestsAreAnswered400WithoutReachingTheModule) {
    std::atomic<int> calls = 0;
    TTestServer server([&](TWebContext&) { ++calls; });
    server.Start();
    // One defect each: the request line, a header without a colon, a length that is no number, two
    // lengths that contradict each other, an oversized header and a chunk size that is not
    // hexadecimal.
    const std::vector<std::string> requests = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
        "GET / HTTP/1.1\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n",
        "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    for (const auto& raw : requests) {
        auto request = server.Request("GET", "/");
        request.raw = raw;
        const HttpResult r = Send(request);
        ASSERT_TRUE(r.ok()) << r.error << " for " << raw.substr(0, 40);
        EXPECT_EQ(r.status, 400) << raw.substr(0, 40);
    }
    EXPECT_EQ(calls, 0);
}

TEST(HttpServer, BodiesBeyondTheLimitAre413) {
    std::atomic<int> calls = 0;
    TTestServer server([&](TWebContext& c) {
        ++calls;
        c.Response().SetStatusCode(200);
    });
    server.server.SetMaxBodySize(1000);
    server.Start();
    auto declared = server.Request("POST", "/");
    // Three bytes follow the announced 600000000, so the refusal must come from the declared
    // length alone.
    declared.raw = "POST / HTTP/1.1\r\nContent-Length: 600000000\r\n\r\nabc";
    EXPECT_EQ(Send(declared).status, 413);

    auto chunked = server.Request("POST", "/");
    // A chunked body declares no total, so the limit has to apply while it is read: 7d0 is
    // hexadecimal for 2000, twice what is allowed.
    chunked.raw = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'x') + "\r\n0\r\n\r\n";
    EXPECT_EQ(Send(chunked).status, 413);

    auto fits = server.Request("POST", "/");
    // Exactly 1000 bytes are accepted, so the limit is inclusive, and this is the one request that
    // reaches the module.
    fits.body = std::string(1000, 'x');
    EXPECT_EQ(Send(fits).status, 200);
    EXPECT_EQ(calls, 1);
}

TEST(HttpServer, ConnectionBeyondTheLimitIsClosedWithoutAByte) {
    TGate gate;
    TTestServer server([&](TWebContext& c) {
        gate.Enter();
        c.Response().SetStatusCode(200);
    });
    server.server.SetMaxConnections(2);
    server.Start();
    std::vector<std::thread> clients;
    // Sized beforehand, so each client thread writes to its own element and the vector never moves
    // while they run.
    std::vector<int> statuses(2);
    for (int i = 0; i < 2; ++i) clients.emplace_back([&, i] { statuses[i] = Send(server.Request("GET", "/")).status; });
    // Both places must be taken before the third client connects, or it could get one of them.
    ASSERT_TRUE(gate.WaitEntered(2));
    TestConnection extra("127.0.0.1", server.server.BoundPorts().front());
    // The connection itself succeeds and is then closed by the server, which is why the client
    // sees an empty stream and not a refused connect.
    ASSERT_TRUE(extra.connected());
    EXPECT_EQ(extra.ReadAll(), "");
    gate.Open();
    for (auto& t : clients) t.join();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
    // The places are free again after the two answers.
    EXPECT_EQ(Send(server.Request("GET", "/")).status, 200);
}

TEST(HttpServer, DeactivationWaitsForRunningRequestAndLeavesNoThread) {
    // Counted before the server exists, so the comparison at the end covers all threads it
    // started.
    const int threadsBefore = ThreadCount();
    TGate gate;
    std::atomic<bool> finished = false;
    TTestServer server([&](TWebContext& c) {
        gate.Enter();
        // Keeps the request running after the gate opens, so the stop below meets it unfinished.
        // If the stop did not wait, finished would still be false.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.Response().SetStatusCode(200);
        c.Response().Body().Write("done");
        finished = true;
    });
    server.server.SetMaxConnections(10);
    server.Start();
    HttpResult answer;
    std::thread client([&] { answer = Send(server.Request("GET", "/")); });
    ASSERT_TRUE(gate.WaitEntered(1));
    // A client that never sends its request must not hold up the stop.
    TestConnection idle("127.0.0.1", server.server.BoundPorts().front());
    ASSERT_TRUE(idle.connected());
    gate.Open();
    server.server.SetActive(false);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(server.server.Active());
    EXPECT_TRUE(server.server.BoundPorts().empty());
    // The client thread counts as well, so it has to end before the last thread count; joining
    // also makes its answer readable here.
    client.join();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "done");
    EXPECT_EQ(idle.ReadAll(), "");
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// Modules and bindings survive a stop, so the second activation needs no new setup.
TEST(HttpServer, ReactivationServesAgain) {
    TTestServer server([](TWebContext& c) { c.Response().SetStatusCode(204); });
    server.Start();
    server.server.SetActive(false);
    server.server.SetActive(true);
    EXPECT_EQ(Send(server.Request("GET", "/")).status, 204);
}

TEST(HttpServer, PortInUseFailsWithTheBindErrorAndLeavesNothingListening) {
    TTestServer first([](TWebContext&) {});
    const auto port = first.Start();
    THttpServer second;
    // This binding could succeed on its own. When the next one fails, it must be given up too, and
    // BoundPorts is empty afterwards.
    second.AddBinding({TAddressFamily::IPv4, 0});
    second.AddBinding({TAddressFamily::IPv4, port});
    try {
        second.SetActive(true);
        FAIL() << "bind succeeded";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Address already in use");
    }
    EXPECT_FALSE(second.Active());
    EXPECT_TRUE(second.BoundPorts().empty());
}

// Tries a real bind, since a host can offer the socket family without having the address. The port
// stays 0 from the initialisation, so the probe cannot collide with a port in use.
bool HasIpv6Loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

TEST(HttpServer, ServesIpv6OnItsOwnBinding) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this host";
    TTestServer server([](TWebContext& c) {
        c.Response().SetStatusCode(200);
        c.Response().Body().Write(c.Request().RemoteAddress());
    });
    // Added before Start, so it comes first: ports[0] is the IPv6 port and ports[1] the one for
    // IPv4.
    server.server.AddBinding({TAddressFamily::IPv6, 0});
    server.Start();
    const auto ports = server.server.BoundPorts();
    ASSERT_EQ(ports.size(), 2u);
    auto request = server.Request("GET", "/");
    request.host = "::1";
    request.port = ports[0];
    const HttpResult r = Send(request);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "::1");
    request.host = "127.0.0.1";
    request.port = ports[1];
    // The IPv4 client shows up with its plain address and not in the form mapped into IPv6.
    EXPECT_EQ(Send(request).body, "127.0.0.1");
}


// Workers accept for themselves: a burst of connections is served all at once, each on the thread
// that accepted it (none waits for a thread to be handed it), and afterwards the threads beyond
// the kept idle ones end after the idle time; closing the listener ends the waiting ones.
// More slow connections at once than the pool's concurrency: none finishes, so the socket starves
// and the pool grows to serve them all.
TEST(WorkerPool, ServesABurstAtOnceAndShrinksBackAfterIt) {
    using namespace std::chrono_literals;
    const int threadsBefore = ThreadCount();
    THttpListener listener({TBinding(TAddressFamily::IPv4, 0, "127.0.0.1")}, 200ms);
    TGate gate;
    std::mutex mutex;
    std::set<std::thread::id> servers;
    // Each handler call stays blocked in the gate and so occupies its thread. Eight connections
    // can only be served together if the pool goes beyond its concurrency of 2.
    TWorkerPool pool(listener, [&](const THttpListener::TAccepted& accepted, boost::asio::io_context&) {
        {
            std::lock_guard lock(mutex);
            servers.insert(std::this_thread::get_id());
        }
        gate.Enter();
        THttpListener::Discard(accepted.Handle);
    }, /*concurrency=*/2);
    pool.Start();
    constexpr int kBurst = 8;
    std::vector<std::unique_ptr<TestConnection>> clients;
    for (int i = 0; i < kBurst; ++i) clients.push_back(std::make_unique<TestConnection>("127.0.0.1", listener.Ports()[0]));
    ASSERT_TRUE(gate.WaitEntered(kBurst));
    // Each thread adds its id before it enters the gate, so the set is complete once eight have
    // entered. Eight different ids mean that no thread took two connections.
    EXPECT_EQ(servers.size(), static_cast<std::size_t>(kBurst));
    EXPECT_GT(ThreadCount(), threadsBefore + kBurst);  // and one more waits for the next connection
    gate.Open();

    const int kept = threadsBefore + static_cast<int>(TWorkerPool::kIdleThreadsKept) + 1;  // and the watcher
    // Threads end at their own pace, so the count is polled; if they have not gone after 10 s, the
    // check below fails.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (ThreadCount() > kept && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_LE(ThreadCount(), kept);

    // Close has to come before Join: threads still waiting for a connection end only when the
    // listener closes, and Join waits for them.
    listener.Close();
    pool.Join();
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

}  // namespace
}  // namespace quillon::http
