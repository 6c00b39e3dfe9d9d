// Remote databases: instance timeouts, idle expiry, keepalive, and their races with requests and
// with the module's destruction.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "DirectRequest.h"
#include "EngineServer.h"
#include "client/RequestBody.h"

namespace quillon::remotedb::testing {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Polls every 5 ms and tests the condition before the clock, so a condition that already holds
// returns at once. The limit is a ceiling for slow machines, not a delay.
template <class TPredicate>
bool WaitFor(TPredicate done, std::chrono::milliseconds limit = 60s) {
    auto until = TClock::now() + limit;
    while (!done()) {
        if (TClock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The result shares ownership, so a database found here outlives the loop and its own expiry for
// as long as the caller holds the pointer. Null when no registered id matches.
std::shared_ptr<TRemoteDatabase> Lookup(TCustomRemoteDBModule& module, const std::string& id) {
    std::shared_ptr<TRemoteDatabase> found;
    module.ForEachDatabase([&](TRemoteDatabase& db) {
        if (db.Id() == id) found = db.shared_from_this();
    });
    return found;
}

// A module called directly, for tests that need many requests at once without sockets.
struct TDirectModule {
    // The factory captures its own copy of the counters rather than this, so connections can still
    // count after the struct is gone. The destroy hook does capture this and needs DestroyHooks
    // alive whenever the module calls it.
    explicit TDirectModule(std::int32_t defaultTimeout) : Counters(std::make_shared<TFakeCounters>()) {
        auto counters = Counters;
        Module = std::make_unique<TRemoteDBModule>(
            "", MakeInterfaced<TDBConnectionFactory, IDBConnectionFactory>(
                    [counters]() -> IPtr<IDBConnection> { return MakeInterfaced<TFakeConnection, IDBConnection>(counters); }));
        Module->SetDefaultInstanceTimeout(defaultTimeout);
        Module->SetOnDatabaseDestroy([this](const IPtr<IDatabaseInfo>&) { ++DestroyHooks; });
    }
    std::string Create() {
        TDirectRequest request("POST", "/");
        return request.Run(*Module) == 201 ? request.Response.Header("remdb-db-id") : std::string();
    }

    std::shared_ptr<TFakeCounters> Counters;
    std::atomic<int> DestroyHooks{0};
    // Declared last so that it is destroyed first: if its destruction runs the hook, DestroyHooks
    // still exists.
    std::unique_ptr<TRemoteDBModule> Module;
};

TEST(RemoteDatabaseTest, InstanceTimeoutFromTheCreatingRequest) {
    TEngineServer server;
    // 1000 is accepted and 999 is not. A value that is too small, not wholly numeric or too big
    // for 32 bits falls back to the default of 300000 instead of failing the request.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"999", 300000}, {"1000", 1000}, {"45000", 45000}, {"abc", 300000},
        {"1000x", 300000}, {"-5000", 300000}, {"99999999999", 300000}, {"", 300000},
    };
    for (const auto& [header, expected] : cases) {
        const std::string id = server.NewDatabase({{"remdb-db-timeout", header}});
        auto database = Lookup(server.Module(), id);
        ASSERT_TRUE(database) << header;
        EXPECT_EQ(database->InstanceTimeout(), expected) << header;
        EXPECT_TRUE(database->IdleTimerArmed()) << header;
    }
}

TEST(RemoteDatabaseTest, DefaultTimeoutZeroNeverArmsTheTimer) {
    TEngineServer server([](TRemoteDBModule& m) { m.SetDefaultInstanceTimeout(0); });
    const std::string id = server.NewDatabase();
    EXPECT_FALSE(Lookup(server.Module(), id)->IdleTimerArmed());
    EXPECT_EQ(server.Post("/config", {{"remdb-db-id", id}}).body,
              R"({"config":{"version":3,"sqldialect":"FakeDialect","instancetimeout":0}})");
}

TEST(RemoteDatabaseTest, IdleDatabaseExpiresAndIsDestroyedOnce) {
    std::atomic<int> destroyHooks{0};
    TEngineServer server([&](TRemoteDBModule& m) {
        m.SetOnDatabaseDestroy([&](const IPtr<IDatabaseInfo>&) { ++destroyHooks; });
    });
    const std::string id = server.NewDatabase({{"remdb-db-timeout", "1000"}});
    ASSERT_FALSE(id.empty());
    // The checks below do not wait again, so they also require that the database is unregistered
    // and its hook has run before the connection is destroyed.
    ASSERT_TRUE(WaitFor([&] { return server.Counters->ConnectionsDestroyed == 1; }));
    EXPECT_EQ(server.DatabaseCount(), 0);
    EXPECT_EQ(destroyHooks, 1);
    EXPECT_EQ(server.Post("/config", {{"remdb-db-id", id}, {"remdb-db-recreate", "deny"}}).status, 410);
}

// Timeline: creation at 0, keepalive at 2000 ms, check at 3500 ms. Without a restart the database
// would expire at 3000 ms; with it, not before about 5000 ms.
TEST(RemoteDatabaseTest, KeepaliveRestartsTheFullIdleTime) {
    TEngineServer server;
    constexpr auto timeout = 3000ms;
    const auto created = TClock::now();
    const std::string id = server.NewDatabase({{"remdb-db-timeout", "3000"}});
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_until(created + 2000ms);
    const auto keepaliveSent = TClock::now();
    EXPECT_EQ(server.Post("/keepalive", {{"remdb-db-id", id}}).status, 400);
    // Past the first idle period: only the keepalive can have kept it.
    std::this_thread::sleep_until(std::max(TClock::now(), created + timeout + 500ms));
    // Presence is sampled before the clock is read. If the clock is then still inside the
    // restarted period, the lookup was too; on a machine too slow for that, the result proves
    // nothing and is not judged.
    const bool present = Lookup(server.Module(), id) != nullptr;
    if (TClock::now() < keepaliveSent + timeout) {
        EXPECT_TRUE(present);
    }
    EXPECT_TRUE(WaitFor([&] { return server.DatabaseCount() == 0; }));
}

TEST(RemoteDatabaseTest, ARunningRequestKeepsARemovedDatabaseAlive) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    TEngineServer server([&](TRemoteDBModule& m) {
        // Holds the statement inside its request until the test releases it. A promise can be set
        // only once, so a second statement in this test would throw here.
        m.SetBeforeStatement([&, released](const IPtr<IStatementInfo>&) {
            entered.set_value();
            released.wait();
        });
    });
    const std::string id = server.NewDatabase();
    auto execute = std::async(std::launch::async, [&] {
        return server.Post("/execute", {{"remdb-db-id", id}}, quillon::client::TRequestBody::Single("update").Bytes());
    });
    entered.get_future().wait();
    // The removal must answer while the statement is still blocked; if it waited for the running
    // request, the release below would never be reached.
    EXPECT_EQ(server.Post("/removedb", {{"remdb-db-id", id}}).status, 200);
    EXPECT_EQ(server.DatabaseCount(), 0);
    EXPECT_EQ(server.Counters->ConnectionsDestroyed, 0);
    release.set_value();
    EXPECT_EQ(execute.get().status, 200);
    // Checked without waiting, so the request has to let go of the database before its response
    // arrives.
    EXPECT_EQ(server.Counters->ConnectionsDestroyed, 1);
}

// Expiries (after 1 ms) racing with requests that create, touch, use and remove databases.
TEST(RemoteDatabaseTest, ExpiryRacingRequestsDestroysEachDatabaseExactlyOnce) {
    // Set as the module default because a timeout header below 1000 is not accepted.
    TDirectModule direct(1);
    std::mutex idsLock;
    std::vector<std::string> ids{direct.Create()};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            static const char* paths[] = {"/keepalive", "/config", "/begin", "/removedb"};
            for (int i = 0; i < 1000; ++i) {
                if (random() % 4 == 0) {
                    std::string id = direct.Create();
                    std::lock_guard lock(idsLock);
                    ids.push_back(id);
                    continue;
                }
                std::string id;
                {
                    std::lock_guard lock(idsLock);
                    id = ids[random() % ids.size()];
                }
                // Ids are never taken off the list, so many requests name databases already gone.
                // Denying recreation keeps them from opening connections that the final comparison
                // with ids does not expect.
                TDirectRequest request("POST", paths[random() % 4], {{"remdb-db-id", id}, {"remdb-db-recreate", "deny"}});
                request.Run(*direct.Module);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(WaitFor([&] { return direct.Counters->ConnectionsDestroyed == direct.Counters->ConnectionsCreated; }));
    int registered = 0;
    direct.Module->ForEachDatabase([&](TRemoteDatabase&) { ++registered; });
    EXPECT_EQ(registered, 0);
    EXPECT_EQ(direct.DestroyHooks, direct.Counters->ConnectionsCreated);
    EXPECT_EQ(direct.Counters->ConnectionsCreated, static_cast<int>(ids.size()));
}

TEST(RemoteDatabaseTest, ExpiryDuringModuleDestructionDestroysOnce) {
    for (int round = 0; round < 20; ++round) {
        auto direct = std::make_unique<TDirectModule>(1 + round % 3);
        auto counters = direct->Counters;
        for (int i = 0; i < 10; ++i) direct->Create();
        // Timers of 1 to 3 ms may fire while this runs. The struct itself stays, so a hook still
        // has its counter to write to.
        direct->Module.reset();
        ASSERT_TRUE(WaitFor([&] { return counters->ConnectionsDestroyed == counters->ConnectionsCreated; }));
        EXPECT_LE(direct->DestroyHooks, 10);
        direct.reset();
        // Longer than the longest timeout of 3 ms, so a timer that survived the module would get
        // to fire and show up as an eleventh destruction.
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(counters->ConnectionsDestroyed, 10);
    }
}

}  // namespace
}  // namespace quillon::remotedb::testing
