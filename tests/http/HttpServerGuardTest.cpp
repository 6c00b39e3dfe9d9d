// What the server does against clients that misbehave or go away: refusal before the body,
// deadlines for headers and body, and the cancellation of running requests.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "http/TestServer.h"

namespace quillon::http {
namespace {

using namespace std::chrono_literals;
using quillon::testing::HttpResult;
using quillon::testing::Send;
using quillon::testing::TestConnection;

// Refuses every request without "x-key: ok" before its body, like a module checking credentials.
class TKeyedModule final : public TWebModule {
public:
    explicit TKeyedModule(std::atomic<int>& calls) : TWebModule(""), calls_(calls) {}
    // Sees the headers alone. Returning false sends the response filled in here, and
    // ProcessRequest is not called for that request.
    bool Preflight(const TWebRequest& headersOnly, TWebResponse& response) override {
        if (headersOnly.Header("x-key") == "ok") return true;
        response.SetStatusCode(401);
        response.SetHeader("www-authenticate", "Basic");
        return false;
    }
    void ProcessRequest(TWebContext& context) override {
        // Counts requests that passed the check and arrived whole. The body size goes back as
        // text, so a client can tell that nothing was lost.
        ++calls_;
        context.Response().SetStatusCode(200);
        context.Response().Body().Write(std::to_string(context.Request().Body().size()));
    }

private:
    std::atomic<int>& calls_;
};

class TKeyedServer {
public:
    TKeyedServer() {
        server.AddModule(std::make_unique<TKeyedModule>(calls));
        server.AddBinding({TAddressFamily::IPv4, 0});
        server.SetActive(true);
    }
    std::uint16_t Port() const { return server.BoundPorts().front(); }
    // Declared before the server, so it is destroyed after it: the module inside the server holds
    // a reference to this counter.
    std::atomic<int> calls = 0;
    THttpServer server;
};

// Each case announces 300000000 bytes and sends none of them. A server that waited for the body
// before checking the key could not answer here at all.
TEST(HttpServerGuard, RefusalComesBeforeContinueAndBeforeAnyBodyByte) {
    TKeyedServer server;
    struct Case {
        const char* name;
        std::string head;
        const char* answerStart;
    };
    const Case cases[] = {
        {"no key, expecting continue",
         "POST / HTTP/1.1\r\nContent-Length: 300000000\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 401 "},
        {"no key, body announced", "POST / HTTP/1.1\r\nContent-Length: 300000000\r\n\r\n", "HTTP/1.1 401 "},
        {"wrong key", "POST / HTTP/1.1\r\nx-key: no\r\nContent-Length: 300000000\r\n\r\n", "HTTP/1.1 401 "},
        {"key, expecting continue",
         "POST / HTTP/1.1\r\nx-key: ok\r\nContent-Length: 300000000\r\nExpect: 100-continue\r\n\r\n",
         "HTTP/1.1 100 Continue\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestConnection connection("127.0.0.1", server.Port(), 30000ms);
        ASSERT_TRUE(connection.Write(c.head));
        // Reads exactly as many bytes as the interim answer has. Reading to the end would wait,
        // since the server keeps the connection open for the body.
        if (std::string(c.answerStart).starts_with("HTTP/1.1 100")) {
            // Only the interim answer can come: the body is awaited.
            EXPECT_EQ(connection.Read(std::string_view(c.answerStart).size()), c.answerStart);
            continue;
        }
        const std::string answer = connection.ReadAll();
        EXPECT_TRUE(answer.starts_with(c.answerStart)) << answer;
        EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
    }
    // Still zero even after the case with the right key, because its body never came and the
    // module runs only on a complete request.
    EXPECT_EQ(server.calls, 0);
    auto keyed = quillon::testing::HttpTestRequest{};
    keyed.port = server.Port();
    keyed.method = "POST";
    keyed.path = "/";
    keyed.headers = {{"x-key", "ok"}};
    keyed.body = std::string(5000, 'x');
    const HttpResult fine = Send(keyed);
    EXPECT_EQ(fine.status, 200);
    EXPECT_EQ(fine.body, "5000");
}

// A client that is too slow gets no status, just a closed connection, so ReadAll must return
// nothing. The first three cases run into the header timeout of 1 s. The last has the key and
// complete headers, so it gets as far as the body, where its 1000 bytes fall short of the 2000 due
// in the first window.
TEST(HttpServerGuard, HeadersLateOrBodyTooSlowCloseTheConnectionUnanswered) {
    TKeyedServer server;
    server.server.SetHeaderTimeout(1);
    server.server.SetBodyMinRate(100);  // 2000 bytes per 20 s window
    struct Case {
        const char* name;
        std::string sent;
    };
    const Case cases[] = {
        {"no request at all", ""},
        {"half a request line", "POST / HT"},
        {"headers never end", "POST / HTTP/1.1\r\nx-key: ok\r\n"},
        {"a body that trickles", "POST / HTTP/1.1\r\nx-key: ok\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client's timeout lies above the 60 s checked below, so a server that never closed
        // could not pass by the client giving up first.
        TestConnection connection("127.0.0.1", server.Port(), 90000ms);
        ASSERT_TRUE(connection.Write(c.sent));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(connection.ReadAll(), "");
        // Closed by the server, well before the client's own 90 s timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    }
    EXPECT_EQ(server.calls, 0);
}

// Holds each request until its cancellation fires, then answers the reason.
class TCancelledHandler {
public:
    void operator()(TWebContext& c) {
        std::string reason;
        {
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
        }
        // The callback takes the mutex before it notifies. Otherwise a cancellation between the
        // waiter's check and its sleep could be missed. The mutex is free during Subscribe, as the
        // callback locks it too.
        auto subscription = c.Request().Cancellation().Subscribe([this](const std::string&) {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
        {
            std::unique_lock lock(mutex_);
            // Fired is checked before the first sleep, so a cancellation that came before the
            // subscription is noticed as well. The time limit makes a missing cancellation fail
            // the test instead of hanging it.
            changed_.wait_for(lock, 60s, [&] { return c.Request().Cancellation().Fired(); });
        }
        reason = c.Request().Cancellation().Reason();
        {
            std::lock_guard lock(mutex_);
            // Recorded before the answer is written, since in the disconnect test nobody is left
            // to read that answer.
            reasons_.push_back(reason);
            changed_.notify_all();
        }
        c.Response().SetStatusCode(500);
        c.Response().Body().Write("cancelled: " + reason);
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return entered_ > 0; });
    }
    // Returns a copy made under the lock. After 60 s without a reason it is empty, and the
    // caller's comparison fails.
    std::vector<std::string> WaitReasons() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 60s, [&] { return !reasons_.empty(); });
        return reasons_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    std::vector<std::string> reasons_;
};

TEST(HttpServerGuard, ClientThatClosesItsConnectionCancelsItsRequest) {
    TCancelledHandler handler;
    testing::TTestServer server([&](TWebContext& c) { handler(c); });
    const auto port = server.Start();
    {
        TestConnection connection("127.0.0.1", port);
        ASSERT_TRUE(connection.Write("GET / HTTP/1.1\r\n\r\n"));
        // The connection may close only once the handler is running; closed earlier, there might
        // be no request to cancel.
        ASSERT_TRUE(handler.WaitEntered());
    }
    EXPECT_EQ(handler.WaitReasons(), std::vector<std::string>{"the client disconnected"});
}

TEST(HttpServerGuard, StopCancelsRequestsStillRunningAfterTheGraceAndDeliversTheirAnswers) {
    TCancelledHandler handler;
    testing::TTestServer server([&](TWebContext& c) { handler(c); });
    server.Start();
    auto answer = std::async(std::launch::async, [&] { return Send(server.Request("GET", "/")); });
    ASSERT_TRUE(handler.WaitEntered());
    const auto start = std::chrono::steady_clock::now();
    server.server.SetActive(false);
    // The handler alone would wait up to 60 s, so returning within 30 s shows that the stop
    // cancelled it and did not just outwait it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // The client runs on its own thread because the stop blocks this one. The answer written after
    // the cancellation must still reach it.
    const HttpResult result = answer.get();
    EXPECT_EQ(result.status, 500) << result.error;
    EXPECT_EQ(result.body, "cancelled: the service is stopping");
}

}  // namespace
}  // namespace quillon::http
