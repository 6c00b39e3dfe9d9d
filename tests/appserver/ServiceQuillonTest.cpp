/*
 * Runs the complete service object against a test database, loopback sockets and a recording log,
 * and checks what HTTP clients and the log's reader see of start, reload and stop. A test writes
 * connect.ini into a temporary folder, builds the service with an application path in that folder
 * and a lambda standing in for the IPv4/IPv6 probe, then starts it. The file has to be in place
 * before the start. One log serves a whole test, so entries add up over its loop cases.
 */
#include "appserver/ServiceQuillon.h"

#include <netdb.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/ModEvtlogConst.h"
#include "integration/FreePort.h"
#include "platform/RecordingSink.h"
#include "support/HttpTestClient.h"
#include "support/TempFolder.h"

namespace quillon::appserver {
namespace {

using platform::TEventType;

using testing::FreePort;
using testing::TPortHolder;

class ServiceQuillon : public ::testing::Test {
protected:
    // connect.ini: the [Appserver] lines given, and the test database in [Parameter].
    void WriteConfig(const std::string& appserverLines) {
        std::string ini = "[Appserver]\n" + appserverLines + "\n[Parameter]\n";
        for (const auto& line : database_.ConnectionParams()) ini += line + "\n";
        folder_.Write("connect.ini", ini);
    }
    std::filesystem::path AppName() const { return folder_.Path() / "QuillonAppserver"; }

    static testing::HttpResult Post(const std::string& host, std::uint16_t port,
                                    const std::string& path, testing::TestHeaders headers = {}) {
        testing::HttpTestRequest request;
        request.host = host;
        request.port = port;
        request.method = "POST";
        request.path = path;
        request.headers = std::move(headers);
        return testing::Send(request);
    }

    // Keeps the order of the log, so back() on the result is the latest matching entry; call it
    // again to see what was logged since.
    std::vector<test::TLoggedEntry> EntriesOf(std::uint32_t identifier) const {
        std::vector<test::TLoggedEntry> found;
        for (const auto& entry : log_.Entries())
            if (entry.Identifier == identifier) found.push_back(entry);
        return found;
    }

    test::TTempFolder folder_;
    testfb::TTestDatabase database_;
    test::TRecordingSinkScope log_;
};

TEST_F(ServiceQuillon, BindsTheFamiliesTheProbeFoundAndStopsCleanly) {
    struct Case {
        const char* name;
        TProbeOutcome probe;
        bool ip4;
        bool ip6;
    };
    // The lambda below hands these outcomes to the service, so the cases do not depend on what the
    // machine's own probe would find. A failed probe must not stop the start: the service falls
    // back to IPv4 alone and logs no network error.
    const Case cases[] = {
        {"both families", {0, true, true}, true, true},
        {"IPv6 only", {0, false, true}, false, true},
        {"probe failed", {EAI_FAIL, false, false}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = FreePort();
        WriteConfig("HTTPPort=" + std::to_string(port));
        TServiceQuillon service(AppName(), [&c] { return c.probe; });

        bool started = false;
        service.ServiceStart(started);
        ASSERT_TRUE(started);
        // Each bool counts as 0 or 1, so the cases expect 2, 1 and 1 bound ports.
        EXPECT_EQ(service.BoundPorts().size(), std::size_t(c.ip4) + std::size_t(c.ip6));

        const auto v4 = Post("127.0.0.1", port, "/");
        const auto v6 = Post("::1", port, "/");
        EXPECT_EQ(v4.ok() && v4.status == 201, c.ip4) << v4.error << v4.status;
        EXPECT_EQ(v6.ok() && v6.status == 201, c.ip6) << v6.error << v6.status;

        bool stopped = false;
        // The port must be released by the time ServiceStop returns, as the request below follows
        // without any wait.
        service.ServiceStop(stopped);
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(service.BoundPorts().empty());
        EXPECT_FALSE(Post("127.0.0.1", port, "/").ok());
    }
    const auto startedEntries = EntriesOf(EVT_SERVICE_STARTED);
    ASSERT_EQ(startedEntries.size(), std::size(cases));
    for (const auto& entry : startedEntries) {
        EXPECT_EQ(entry.Type, TEventType::Information);
        EXPECT_EQ(entry.Text, "The service was started.  ");  // "%1" left empty
    }
    EXPECT_TRUE(EntriesOf(EVT_NETWORK_ERROR).empty());
}

// With HTTPS off since the start (here: its key file missing) a reload has nothing to take up: it
// says so and leaves the listener and the remote databases alone.
TEST_F(ServiceQuillon, ReloadWithoutHttpsSaysSoAndChangesNothing) {
    const std::uint16_t port = FreePort();
    WriteConfig("HTTPPort=" + std::to_string(port) + "\nHTTPSPort=" + std::to_string(FreePort()) +
                "\nCertFile=cert.pem\nKeyFile=missing.pem");
    // This text is no certificate, yet the start has to succeed: HTTPS is given up for want of the
    // key, and plain HTTP runs on.
    folder_.Write("cert.pem", "not read\n");
    TServiceQuillon service(AppName(), [] { return TProbeOutcome{0, true, false}; });
    bool started = false;
    service.ServiceStart(started);
    ASSERT_TRUE(started);
    const std::string id = Post("127.0.0.1", port, "/").Header("remdb-db-id");
    ASSERT_FALSE(id.empty());

    service.ServiceReload();

    const auto messages = EntriesOf(EVT_MESSAGE);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().Type, TEventType::Information);
    EXPECT_NE(messages.back().Text.find("HTTPS is off"), std::string::npos) << messages.back().Text;
    EXPECT_TRUE(EntriesOf(EVT_ERROR).empty());
    // A 200 for the id handed out before the reload shows two things at once: the listener still
    // answers on its port, and the remote database lives on, since recreating it is denied.
    EXPECT_EQ(Post("127.0.0.1", port, "/config", {{"remdb-db-id", id}, {"remdb-db-recreate", "deny"}}).status, 200);
    bool stopped = false;
    service.ServiceStop(stopped);
}

// Timeout is written in seconds and reported by /config in milliseconds. For the last case that is
// 3000000000 - 4294967296 = -1294967296; a wider type or a clamp would change the reported value.
TEST_F(ServiceQuillon, TimeoutBecomesMillisecondsIn32BitArithmetic) {
    struct Case {
        const char* timeout;
        const char* instanceTimeout;
    };
    const Case cases[] = {
        {"300", "300000"},
        {"0", "0"},
        // 3000000 s * 1000 passes 2^31 and wraps, as the 32-bit product always has.
        {"3000000", "-1294967296"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        const std::uint16_t port = FreePort();
        WriteConfig("HTTPPort=" + std::to_string(port) + "\nTimeout=" + c.timeout);
        TServiceQuillon service(AppName(), [] { return TProbeOutcome{0, true, false}; });
        bool started = false;
        service.ServiceStart(started);
        ASSERT_TRUE(started);

        // The header asks for 60000, which no case expects, so the instancetimeout found below
        // must come from connect.ini and not from this request.
        const auto created = Post("127.0.0.1", port, "/", {{"remdb-db-timeout", "60000"}});
        ASSERT_EQ(created.status, 201) << created.error << created.body;
        const auto config = Post("127.0.0.1", port, "/config",
                                 {{"remdb-db-id", created.Header("remdb-db-id")}});
        EXPECT_NE(config.body.find(std::string("\"instancetimeout\":") + c.instanceTimeout),
                  std::string::npos)
            << config.body;

        bool stopped = false;
        service.ServiceStop(stopped);
    }
}

TEST_F(ServiceQuillon, StartFailuresAreNetworkErrorEntriesAndStopStillWorks) {
    TPortHolder taken;
    struct Case {
        const char* name;
        std::string appserverLines;
        const char* messagePart;
    };
    // The CertFile literal is split after \x01 because a hex escape swallows every hex digit that
    // follows, and b is one. The empty message part is found in any text, so for that case the
    // entry's type and prefix are what counts.
    const Case cases[] = {
        {"port in use", "HTTPPort=" + std::to_string(taken.Port()), "in use"},
        {"control character in CertFile",
         "HTTPPort=" + std::to_string(FreePort()) + "\nHTTPSPort=1\nCertFile=a\x01" "b.pem",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.appserverLines);
        const auto before = EntriesOf(EVT_NETWORK_ERROR).size();
        TServiceQuillon service(AppName(), [] { return TProbeOutcome{0, true, false}; });

        // Starts as true, so the check below proves that ServiceStart itself wrote false.
        bool started = true;
        service.ServiceStart(started);
        EXPECT_FALSE(started);
        const auto errors = EntriesOf(EVT_NETWORK_ERROR);
        // Errors of earlier cases stay in the log, hence the count taken before: a failed start
        // adds exactly one entry.
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_EQ(errors.back().Type, TEventType::Error);
        EXPECT_EQ(errors.back().Text.rfind("Network Error: ", 0), 0u) << errors.back().Text;
        EXPECT_NE(errors.back().Text.find(c.messagePart), std::string::npos) << errors.back().Text;

        bool stopped = false;
        service.ServiceStop(stopped);
        EXPECT_TRUE(stopped);
    }
    EXPECT_TRUE(EntriesOf(EVT_SERVICE_STARTED).empty());
}

}  // namespace
}  // namespace quillon::appserver
