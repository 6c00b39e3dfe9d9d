// The real QuillonAppserver binary in a folder of its own, with its own connect.ini and an
// embedded Firebird database: listeners, TLS per port, start failures, the connection limit,
// response compression, the deflate level of data answers and stopping by signal.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/ModAddrInfo.h"
#include "appserver/Scramble.h"
#include "client/RequestBody.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "support/HttpTestClient.h"

namespace quillon::testing {
namespace {

// A function that returns a value can't use ASSERT, so a failed creation marks the test and the
// caller goes on with whatever the header holds.
std::string CreateRemoteDatabase(std::uint16_t port) {
    const HttpResult created = SendTo(port, "POST", "/");
    EXPECT_EQ(created.status, 201) << created.error << created.body;
    return created.Header("remdb-db-id");
}

// Without a /begin before it, the statement is committed on its own; the SIGTERM test relies on
// this to tell kept rows from lost ones.
HttpResult Execute(std::uint16_t port, const std::string& id, const std::string& sql) {
    return SendTo(port, "POST", "/execute", {{"remdb-db-id", id}},
                   client::TRequestBody::Single(sql).Bytes());
}

// The "LastAccess" of a remote database in the administration list ("" when it is not listed).
std::string LastAccessOf(std::uint16_t port, const std::string& id) {
    const std::string list = SendTo(port, "GET", "/api/databases").body;
    // The search needs LastAccess to follow Id directly, with no spaces in the JSON. If the order
    // of the fields changes, each lookup returns "" as if the database were not listed.
    const std::string key = "\"Id\":\"" + id + "\",\"LastAccess\":\"";
    const auto at = list.find(key);
    if (at == std::string::npos) return "";
    const auto begin = at + key.size();
    return list.substr(begin, list.find('"', begin) - begin);
}

// True when the server closes a fresh connection without sending a byte (within a minute).
bool ClosedWithoutAnswer(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool closed = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        pollfd pfd{fd, POLLIN, 0};
        char byte;
        // A recv of 0 is an orderly close and a negative one a reset; both count as closed. A
        // received byte means the server answered, and a poll that runs out after 60000 ms means
        // it held the connection, so both give false.
        closed = ::poll(&pfd, 1, 60000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
    }
    ::close(fd);
    return closed;
}

class AppserverE2E : public ::testing::Test {
protected:
    // connect.ini with the [Appserver] lines given and the test database in [Parameter].
    void Configure(const std::string& appserverLines) {
        // Writes the file without starting the server, so a test can still put certificates in
        // place or hold a port first.
        std::string ini = "[Appserver]\n" + appserverLines + "\n\n[Parameter]\n";
        for (const auto& line : database_.ConnectionParams()) ini += line + "\n";
        server_.WriteConfig(ini);
    }

    // A throwaway self-signed certificate for `name` and its key in the server's folder, as
    // cert.pem and key.pem below `folder`.
    void WriteCertificate(const std::string& name = "localhost", const std::string& folder = "tls") {
        const std::string tls = (server_.Folder() / folder).string();
        // -nodes leaves the key without a passphrase, so the server can read it unattended. The
        // subject tells one pair from the next. A second call for the same folder overwrites the
        // pair, and mkdir -p accepts a folder that exists. name goes into the command unquoted, so
        // it must be one plain word.
        const std::string command =
            "mkdir -p '" + tls + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
            " -nodes -days 2 -subj /CN=" + name + " -keyout '" + tls + "/key.pem' -out '" + tls +
            "/cert.pem' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Declared before the server and so destroyed after it, as members go in reverse order.
    testfb::TTestDatabase database_{{"create table marks (id integer not null primary key)"}};
    TAppserverProcess server_;
};

TEST_F(AppserverE2E, ServesHttpOnTheProbedFamiliesAndEndsCleanlyOnSigterm) {
    const std::uint16_t port = FreePort();
    Configure("HTTPPort=" + std::to_string(port));
    ASSERT_TRUE(server_.Start()) << server_.Stderr();

    const std::string id = CreateRemoteDatabase(port);
    const HttpResult config = SendTo(port, "POST", "/config", {{"remdb-db-id", id}});
    EXPECT_EQ(config.status, 200);
    // connect.ini sets no timeout here, so this is the server's default.
    EXPECT_NE(config.body.find("\"instancetimeout\":300000"), std::string::npos) << config.body;

    bool hasIp4 = false;
    bool hasIp6 = false;
    ASSERT_EQ(appserver::AddrInfo::HasIP46(hasIp4, hasIp6), 0);
    const HttpResult overIp6 = SendTo(port, "POST", "/", {}, {}, "::1");
    // An equality and not a plain success check: over ::1 the request must succeed when the probe
    // finds IPv6 for localhost and must fail when it does not.
    EXPECT_EQ(overIp6.ok() && overIp6.status == 201, hasIp6)
        << "localhost resolves to IPv6: " << hasIp6 << "; " << overIp6.error;

    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
    // Read after the stop, since the entry about stopping is among the last the server writes.
    const std::string log = server_.Stderr();
    const auto started = log.find("<6>[0x40000002] The service was started.");
    const auto stopped = log.find("<6>[0x40000001] The service was stopped.");
    EXPECT_NE(started, std::string::npos) << log;
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(started, stopped) << log;
    // Error entries carry the prefix <3>, as the failing starts and reloads in other tests show; a
    // normal run must write none.
    EXPECT_EQ(log.find("<3>"), std::string::npos) << log;
}

TEST_F(AppserverE2E, TlsOnlyOnTheHttpsPort) {
    WriteCertificate();
    const std::uint16_t httpPort = FreePort();
    const std::uint16_t httpsPort = FreePort();
    // The certificate paths are relative and are found in the server's folder, where
    // WriteCertificate put the files.
    Configure("HTTPPort=" + std::to_string(httpPort) + "\nHTTPSPort=" + std::to_string(httpsPort) +
              "\nCertFile=tls/cert.pem\nKeyFile=tls/key.pem");
    ASSERT_TRUE(server_.Start()) << server_.Stderr();

    struct Case {
        const char* name;
        std::uint16_t port;
        bool tls;
        TlsVersion version;
        bool answered;
    };
    // The HTTPS port speaks TLS 1.2 but not 1.3: a client that offers any version gets through,
    // one that insists on 1.3 does not. The two crossed cases show that neither port guesses the
    // protocol from the first bytes.
    const Case cases[] = {
        {"TLS 1.2 on the HTTPS port", httpsPort, true, TlsVersion::Tls12Only, true},
        {"any TLS version on the HTTPS port", httpsPort, true, TlsVersion::Any, true},
        {"plain HTTP on the HTTP port", httpPort, false, TlsVersion::Any, true},
        {"TLS 1.3 only on the HTTPS port", httpsPort, true, TlsVersion::Tls13Only, false},
        {"TLS on the HTTP port", httpPort, true, TlsVersion::Any, false},
        {"plain HTTP on the HTTPS port", httpsPort, false, TlsVersion::Any, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestRequest request;
        request.port = c.port;
        request.tls = c.tls;
        request.tlsVersion = c.version;
        request.path = "/api/databases";
        request.timeout = std::chrono::milliseconds(30000);
        const HttpResult result = Send(request);
        // A refusal may show as a transport error or as another status, so the case compares just
        // whether a 200 came back.
        EXPECT_EQ(result.ok() && result.status == 200, c.answered) << result.error << result.status;
    }
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

// The subject of the certificate that a new TLS connection to `port` is served.
std::string ServedCertificate(std::uint16_t port) {
    HttpTestRequest request;
    request.port = port;
    request.tls = true;
    request.path = "/api/databases";
    request.timeout = std::chrono::milliseconds(30000);
    const HttpResult result = Send(request);
    // The 200 shows that the pair served a whole request and not just a handshake.
    EXPECT_EQ(result.status, 200) << result.error;
    return result.peerCertificateSubject;
}

// Waits until the server's log holds `count` lines with `text` (false after 30 s).
bool AwaitEntries(const TAppserverProcess& server, const std::string& text, std::size_t count) {
    for (int i = 0; i < 300; ++i) {
        const std::string log = server.Stderr();
        std::size_t found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
        if (found >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(AppserverE2E, HangUpReloadsTheCertificateForNewConnectionsAndKeepsRemoteDatabases) {
    WriteCertificate("pair-a");
    const std::uint16_t httpPort = FreePort();
    const std::uint16_t httpsPort = FreePort();
    Configure("HTTPPort=" + std::to_string(httpPort) + "\nHTTPSPort=" + std::to_string(httpsPort) +
              "\nCertFile=tls/cert.pem\nKeyFile=tls/key.pem");
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    EXPECT_EQ(ServedCertificate(httpsPort), "/CN=pair-a");
    const std::string id = CreateRemoteDatabase(httpPort);
    // Puts a row in before the reload, through the remote database that has to survive it.
    ASSERT_EQ(Execute(httpPort, id, "insert into marks (id) values (1)").status, 200);

    WriteCertificate("pair-b");
    ASSERT_EQ(kill(server_.Pid(), SIGHUP), 0);
    // The signal is handled on the server's own time. Without this wait the next connection could
    // still be served pair-a.
    ASSERT_TRUE(AwaitEntries(server_, "reloaded", 1)) << server_.Stderr();
    EXPECT_NE(server_.Stderr().find("<6>[0x40000007] TLS certificate"), std::string::npos) << server_.Stderr();
    EXPECT_EQ(ServedCertificate(httpsPort), "/CN=pair-b");
    // "deny": a remote database made anew would be a 410, not this answer.
    const HttpResult kept = SendTo(httpPort, "POST", "/execute", {{"remdb-db-id", id}, {"remdb-db-recreate", "deny"}},
                                    client::TRequestBody::Single("insert into marks (id) values (2)").Bytes());
    EXPECT_EQ(kept.status, 200) << kept.body;

    const std::filesystem::path tls = server_.Folder() / "tls";
    // The loop below overwrites cert.pem and key.pem, so the good pair is kept under other names
    // to build the broken combinations.
    std::filesystem::copy_file(tls / "cert.pem", tls / "cert-b.pem");
    std::filesystem::copy_file(tls / "key.pem", tls / "key-b.pem");
    // Made just for its key: a valid key that does not belong to the pair-b certificate.
    WriteCertificate("pair-c", "tls/other");
    struct Case {
        const char* name;
        std::filesystem::path certFrom;
        std::filesystem::path keyFrom;
    };
    server_.WriteFile("tls/garbage.pem", "not a certificate\n");
    const Case broken[] = {
        {"a certificate file without a certificate", tls / "garbage.pem", tls / "key-b.pem"},
        {"the key of another certificate", tls / "cert-b.pem", tls / "other/key.pem"},
        {"an empty key file", tls / "cert-b.pem", tls / "garbage.pem"},
    };
    // The log keeps the earlier refusals, so the three rounds wait for 1, 2 and 3 entries. A fixed
    // count of 1 would be met at once in the second round, before the server had tried the new
    // files.
    std::size_t refusals = 0;
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        const auto overwrite = std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy_file(c.certFrom, tls / "cert.pem", overwrite);
        std::filesystem::copy_file(c.keyFrom, tls / "key.pem", overwrite);
        ASSERT_EQ(kill(server_.Pid(), SIGHUP), 0);
        ASSERT_TRUE(AwaitEntries(server_, "<3>[0xC0000006] Error: TLS certificate and key not reloaded", ++refusals))
            << server_.Stderr();
        // A failed reload leaves the last good pair in use, and HTTPS goes on being served.
        EXPECT_EQ(ServedCertificate(httpsPort), "/CN=pair-b");
    }
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
}

TEST_F(AppserverE2E, MissingKeyFileLeavesHttpOnly) {
    WriteCertificate();
    const std::uint16_t httpPort = FreePort();
    const std::uint16_t httpsPort = FreePort();
    Configure("HTTPPort=" + std::to_string(httpPort) + "\nHTTPSPort=" + std::to_string(httpsPort) +
              "\nCertFile=tls/cert.pem\nKeyFile=tls/missing.pem");
    // The start succeeds although HTTPSPort is set: a key that can't be read costs the HTTPS
    // listener and not the whole server.
    ASSERT_TRUE(server_.Start()) << server_.Stderr();

    EXPECT_EQ(SendTo(httpPort, "GET", "/api/databases").status, 200);
    HttpTestRequest tls;
    tls.port = httpsPort;
    tls.tls = true;
    // The kind of error is left open, since a closed port and a failed handshake would both do.
    EXPECT_NE(Send(tls).error, "");
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

TEST_F(AppserverE2E, PortInUseFailsTheStartWithTheBindError) {
    // Holds the port until the end of the test, so the server's bind has to fail.
    TPortHolder taken;
    Configure("HTTPPort=" + std::to_string(taken.Port()));

    EXPECT_FALSE(server_.Start());
    EXPECT_NE(server_.ExitStatus(), 0);
    EXPECT_NE(server_.Stderr().find("<3>[0xC0000005] Network Error: Address already in use"),
              std::string::npos)
        << server_.Stderr();
    // The entry about the started service must not appear, because the start failed before the
    // server was ready.
    EXPECT_EQ(server_.Stderr().find("[0x40000002]"), std::string::npos);
}

TEST_F(AppserverE2E, ConnectionsBeyondTheLimitAreClosedUnanswered) {
    const std::uint16_t port = FreePort();
    Configure("HTTPPort=" + std::to_string(port) + "\nMaxConnections=2");
    ASSERT_TRUE(server_.Start()) << server_.Stderr();

    // Held by pointer so that both can be closed in the middle of the test by reset.
    auto first = std::make_unique<TestConnection>("127.0.0.1", port);
    auto second = std::make_unique<TestConnection>("127.0.0.1", port);
    // Both must be connected before the third try, or that one would be within the limit and stay
    // open.
    ASSERT_TRUE(first->connected() && second->connected());
    EXPECT_TRUE(ClosedWithoutAnswer(port));

    // The held connections are still served.
    ASSERT_TRUE(first->Write("GET /api/databases HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(ParseResponse(first->ReadAll()).status, 200);
    second.reset();
    first.reset();

    // Once they are gone a new client gets through (the server notices the closes on its own time).
    HttpResult later;
    // A refused attempt leaves a status other than 200, so the loop tries again after 100 ms, up
    // to 300 times.
    for (int attempt = 0; attempt < 300 && later.status != 200; ++attempt) {
        later = SendTo(port, "GET", "/api/databases");
        if (later.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(later.status, 200);
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

TEST_F(AppserverE2E, JsonAnswersAreCompressedAsNegotiated) {
    const std::uint16_t port = FreePort();
    Configure("HTTPPort=" + std::to_string(port));
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    // Enough remote databases for the list to pass the 1024-byte threshold.
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(CreateRemoteDatabase(port));

    struct Case {
        const char* acceptEncoding;
        const char* encoding;
    };
    // The higher q value wins over the order of the names: deflate at 1 beats gzip at 0.5. "*;q=0"
    // rules out each coding, and a null pointer sends no header at all; in both cases the answer
    // stays plain.
    const Case cases[] = {
        {"gzip, deflate", "gzip"},
        {"deflate;q=1, gzip;q=0.5", "deflate"},
        {"*;q=0", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acceptEncoding ? c.acceptEncoding : "(no Accept-Encoding)");
        TestHeaders headers;
        if (c.acceptEncoding) headers.emplace_back("Accept-Encoding", c.acceptEncoding);
        const HttpResult list = SendTo(port, "GET", "/api/databases", headers);
        ASSERT_EQ(list.status, 200) << list.error;
        EXPECT_EQ(list.Header("content-encoding"), c.encoding);
        // Inflate reads the gzip and the zlib format alike, so one call covers both codings.
        const std::string json = *c.encoding ? Inflate(list.body) : list.body;
        // Makes sure that the size was no reason to leave an answer plain; in the cases without a
        // coding just the negotiation can explain it.
        ASSERT_GT(json.size(), 1024u);
        for (const auto& id : ids) EXPECT_NE(json.find(id), std::string::npos);
        if (*c.encoding) {
            // The answer depends on the request header, and Vary tells caches not to hand it to
            // clients that asked for something else.
            EXPECT_NE(list.Header("vary").find("Accept-Encoding"), std::string::npos);
        }
    }
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

TEST_F(AppserverE2E, DeflateLevelSetsTheLevelOfDataAnswers) {
    const std::uint16_t port = FreePort();
    Configure("HTTPPort=" + std::to_string(port) + "\nDeflateLevel=9");
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    const std::string id = CreateRemoteDatabase(port);
    const HttpResult answer =
        SendTo(port, "POST", "/open", {{"remdb-db-id", id}, {"accept-encoding", "deflate"}},
                client::TRequestBody::Single("select rdb$type_name from rdb$types").Bytes());
    ASSERT_EQ(answer.status, 200) << answer.error << answer.body;
    ASSERT_GE(answer.body.size(), 2u);
    // The two top bits of the second byte name the level: 0xDA is binary 11011010, so they hold 3,
    // the highest. zlib's default level would write 0x9C, with 2 there.
    EXPECT_EQ(answer.body.substr(0, 2), "\x78\xDA");  // the header names the best compression
    EXPECT_FALSE(Inflate(answer.body).empty());
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
}

TEST_F(AppserverE2E, SigtermDuringALongRequestLetsItFinishAndKeepsCommittedData) {
    const std::uint16_t port = FreePort();
    Configure("HTTPPort=" + std::to_string(port));
    ASSERT_TRUE(server_.Start()) << server_.Stderr();

    const std::string committer = CreateRemoteDatabase(port);
    ASSERT_EQ(Execute(port, committer, "insert into marks values (1)").status, 200);
    // Opens a transaction and never commits it, so its row has to be gone once the server has
    // stopped.
    const std::string pending = CreateRemoteDatabase(port);
    ASSERT_EQ(SendTo(port, "POST", "/begin", {{"remdb-db-id", pending}}).status, 200);
    ASSERT_EQ(Execute(port, pending, "insert into marks values (2)").status, 200);

    // A statement of three seconds by the clock, however loaded the machine, on a remote
    // database of its own: well inside the stop's grace period.
    const std::string worker = CreateRemoteDatabase(port);
    // Taken before the long request is sent; a change of this value is the sign that the request
    // has reached its database.
    const std::string createdAt = LastAccessOf(port, worker);
    ASSERT_FALSE(createdAt.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a later touch shows a later time
    // launch::async makes sure the request runs on a thread of its own. With a deferred launch it
    // would start at get(), after the server had stopped.
    auto longRequest = std::async(std::launch::async, [&] {
        return SendTo(port, "POST", "/open", {{"remdb-db-id", worker}},
                       client::TRequestBody::Single(
                           "execute block returns (n bigint) as"
                           " declare started timestamp;"
                           " begin"
                           "   started = cast('NOW' as timestamp); n = 0;"
                           "   while (datediff(millisecond from started to cast('NOW' as timestamp)) < 3000) do"
                           "     n = n + 1;"
                           "   suspend;"
                           " end")
                           .Bytes());
    });
    // The request touches its remote database when it starts; the stop comes after that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stopping before the request has arrived would test nothing, so the loop polls every 20 ms
    // until the access time moves, for at most 60 seconds.
    while (LastAccessOf(port, worker) == createdAt && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(LastAccessOf(port, worker), createdAt);

    // Stop comes before get(), so the signal meets a running statement. The exit status 0 and the
    // 200 below together show that the server waited for it.
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
    const HttpResult answer = longRequest.get();
    EXPECT_EQ(answer.status, 200) << answer.error << answer.body << server_.Stderr();
    // Asked of the database directly, as the server is gone. The committed row 1 is there and row
    // 2 of the open transaction is not.
    EXPECT_EQ(database_.QueryInt("select count(*) from marks where id = 1"), 1);
    EXPECT_EQ(database_.QueryInt("select count(*) from marks where id = 2"), 0);
}

TEST_F(AppserverE2E, CredentialsAreCheckedBeforeTheBodyAndAdminCredentialsAloneOpenTheApi) {
    const std::uint16_t port = FreePort();
    Configure("HTTPPort=" + std::to_string(port) + "\nUserName=user\nPassword=" +
              appserver::ScrambleText("secret") + "\nAdminUserName=admin\nAdminPassword=" +
              appserver::ScrambleText("adminpw"));
    ASSERT_TRUE(server_.Start()) << server_.Stderr();

    {
        // 300 MB announced without credentials: refused from the headers alone.
        TestConnection connection("127.0.0.1", port);
        // The body is never sent, and Expect: 100-continue says that the client waits for leave to
        // send it. A server that read the body first would have nothing to read, so the 401 must
        // come from the headers.
        ASSERT_TRUE(connection.Write("POST / HTTP/1.1\r\nContent-Length: 300000000\r\nExpect: 100-continue\r\n\r\n"));
        const std::string answer = connection.ReadAll();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 ")) << answer;
    }
    const std::string client = "Basic dXNlcjpzZWNyZXQ=";
    const std::string admin = "Basic YWRtaW46YWRtaW5wdw==";
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::string authorization;
        int status;
        TestHeaders headers = {};
    };
    const TestHeaders unknownId = {{"remdb-db-id", "{00000000-0000-0000-0000-000000000000}"}};
    // "deny" forbids making a new database for an id that is not known, which turns the answer
    // into a 410.
    TestHeaders unknownIdDeny = unknownId;
    unknownIdDeny.push_back({"remdb-db-recreate", "deny"});
    // Without credentials, each route answers what it answers with the whole request: the early
    // check refuses only where the routing would.
    const Case cases[] = {
        {"new database, client credentials", "POST", "/", client, 201},
        {"new database, admin credentials", "POST", "/", admin, 401},
        {"api, client credentials", "GET", "/api/databases", client, 401},
        {"api, admin credentials", "GET", "/api/databases", admin, 200},
        {"api, none", "GET", "/api/databases", "", 401},
        {"keepalive, none", "POST", "/keepalive", "", 400, unknownId},
        {"removestatement of an unknown database, none", "POST", "/removestatement", "", 200, unknownId},
        {"removedb of an unknown database, none", "POST", "/removedb", "", 200, unknownId},
        {"GET of the root, none", "GET", "/", "", 405},
        {"two segments, none", "POST", "/execute/more", "", 400},
        {"command for an unknown database that may not be re-created, none", "POST", "/execute", "", 410, unknownIdDeny},
        {"command for an unknown database, none", "POST", "/execute", "", 401, unknownId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHeaders headers = c.headers;
        // An empty string sends no header at all, which is not the same as sending an empty one.
        if (!c.authorization.empty()) headers.push_back({"Authorization", c.authorization});
        EXPECT_EQ(SendTo(port, c.method, c.path, headers).status, c.status);
    }
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
    const std::string log = server_.Stderr();
    EXPECT_NE(log.find("<3>[0xC0000006] Error: Basic authentication failed for client 127.0.0.1: 1 failure"), std::string::npos)
        << log;
    // Warnings carry the prefix <4>. Both pairs of name and password are complete here, so the
    // start has nothing to warn about.
    EXPECT_EQ(log.find("<4>"), std::string::npos) << log;
}

TEST_F(AppserverE2E, BrowserOriginsAndRebindingHostsAreRefusedUnlessAllowed) {
    const std::uint16_t port = FreePort();
    Configure("HTTPPort=" + std::to_string(port) + "\nAllowedOrigins=https://app.example.com, http://localhost:3000");
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    const std::string local = "127.0.0.1:" + std::to_string(port);
    const std::string page = client::TRequestBody::Single("select 1 from rdb$database").Bytes();
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        TestHeaders headers;
        int status;
    };
    // Origins are compared without regard to case or a closing slash, and the opaque "null"
    // matches no entry. A text/plain POST needs no preflight, so a browser would send it straight
    // away and the server itself must refuse it. The api also checks Host: a foreign name can be
    // made to resolve to this machine, and it then shows up there.
    const Case cases[] = {
        {"desktop client, no Origin", "POST", "/", {}, 201},
        {"listed origin", "POST", "/", {{"Origin", "https://app.example.com"}}, 201},
        {"listed origin, other case and a slash", "POST", "/", {{"Origin", "HTTPS://App.Example.com/"}}, 201},
        {"foreign origin", "POST", "/", {{"Origin", "https://evil.example"}}, 403},
        {"opaque origin", "POST", "/", {{"Origin", "null"}}, 403},
        {"foreign page's simple POST", "POST", "/execute", {{"Origin", "https://evil.example"}, {"Content-Type", "text/plain"}}, 403},
        {"api, loopback address", "GET", "/api/databases", {{"Host", local}}, 200},
        {"api, localhost", "GET", "/api/databases", {{"Host", "localhost:" + std::to_string(port)}}, 200},
        {"api, IPv6 loopback", "GET", "/api/databases", {{"Host", "[::1]:" + std::to_string(port)}}, 200},
        {"api, rebinding name", "GET", "/api/databases", {{"Host", "attacker.example:" + std::to_string(port)}}, 403},
        {"api, foreign origin", "GET", "/api/databases", {{"Host", local}, {"Origin", "https://evil.example"}}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is compared as a std::string, because two char pointers would compare addresses
        // and not text. /execute alone gets a statement as its body.
        const HttpResult answer = SendTo(port, c.method, c.path, c.headers, c.path == std::string("/execute") ? page : "");
        EXPECT_EQ(answer.status, c.status) << answer.error << answer.body;
    }
    // Only the three accepted creations made remote databases: the refused page ran nothing.
    const std::string list = SendTo(port, "GET", "/api/databases", {}).body;
    std::size_t count = 0;
    // Each listed database has one "Id" key, so the number of keys is the number of databases: no
    // Origin, the listed origin, and its other spelling make 3.
    for (auto at = list.find("\"Id\""); at != std::string::npos; at = list.find("\"Id\"", at + 1)) ++count;
    EXPECT_EQ(count, 3u) << list;
}

TEST_F(AppserverE2E, FramingTheServerDoesNotImplementIsRefusedAndNothingRuns) {
    const std::uint16_t port = FreePort();
    Configure("HTTPPort=" + std::to_string(port));
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    // A coding the server can't undo leaves the end of the body unknown, hence 501. "xchunked"
    // rules out a match on part of the word, and two header lines mean the same as one joined by a
    // comma. The last case shows that the name is compared without regard to case, and that a
    // valid chunked body is still read.
    const struct {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"unknown coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", "501"},
        {"chunked not last", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", "501"},
        {"a coding before chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "501"},
        {"two coding lines", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "501"},
        {"target without a slash", "POST begin HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "400"},
        {"asterisk target", "POST * HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "400"},
        {"chunked alone is read", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", "201"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sends the bytes as written, since the malformed framing has to reach the server
        // unchanged.
        TestConnection connection("127.0.0.1", port);
        ASSERT_TRUE(connection.Write(c.request));
        const std::string answer = connection.ReadAll();
        EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << answer;
    }
    // Only the last request created a remote database.
    const std::string list = SendTo(port, "GET", "/api/databases", {}).body;
    // The first and the last match being the same means at most one database. With no match both
    // are npos and equal too, so the next check is needed to make it exactly one.
    EXPECT_EQ(list.find("\"Id\""), list.rfind("\"Id\"")) << list;
    EXPECT_NE(list.find("\"Id\""), std::string::npos) << list;
}

TEST_F(AppserverE2E, FailedLoginsFromManyAddressesWriteTenEntriesAMinuteAndASummary) {
    const std::uint16_t port = FreePort();
    Configure("HTTPPort=" + std::to_string(port) + "\nUserName=user\nPassword=" + appserver::ScrambleText("secret"));
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    for (int i = 0; i < 300; ++i) {
        HttpTestRequest request;
        request.port = port;
        request.method = "POST";
        request.source = "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
        ASSERT_EQ(Send(request).status, 401) << request.source;
    }
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
    // Read after the stop, by which time the summary of the entries held back has to be in the
    // log.
    const std::string log = server_.Stderr();
    std::size_t entries = 0;
    for (auto at = log.find("Basic authentication failed for client"); at != std::string::npos;
         at = log.find("Basic authentication failed for client", at + 1))
        ++entries;
    // The summary goes on with "290 more times" where the single entries say "for client", so the
    // search does not count it. 10 entries and 290 in the summary account for all 300 failures.
    EXPECT_EQ(entries, 10u) << log;
    EXPECT_NE(log.find("Basic authentication failed 290 more times for 290 client addresses"), std::string::npos) << log;
}

TEST_F(AppserverE2E, WithoutCredentialsWarnsAndListenAddressBindsOnlyThere) {
    const std::uint16_t port = FreePort();
    // UserName without Password does not switch the check on: the request below gets its 201 with
    // no credentials, and the log carries the warning.
    Configure("HTTPPort=" + std::to_string(port) + "\nListenAddress=127.0.0.1\nUserName=user");
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    EXPECT_EQ(SendTo(port, "POST", "/").status, 201);
    const HttpResult overIp6 = SendTo(port, "POST", "/", {}, {}, "::1");
    EXPECT_FALSE(overIp6.ok());
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
    EXPECT_NE(server_.Stderr().find("<4>[0x40000007] Only one of UserName and Password is set"), std::string::npos)
        << server_.Stderr();
}

TEST_F(AppserverE2E, AccessLogWritesAnEntryPerRequest) {
    const std::uint16_t port = FreePort();
    Configure("HTTPPort=" + std::to_string(port) + "\nAccessLog=1");
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    const std::string id = CreateRemoteDatabase(port);
    EXPECT_EQ(Execute(port, id, "insert into marks values (7)").status, 200);
    // The single byte is no valid request body. The 500 gives the log a failed entry for a
    // database that exists.
    EXPECT_EQ(SendTo(port, "POST", "/execute", {{"remdb-db-id", id}}, "\x01").status, 500);
    // An id of the client's own that names nothing: escaped and cut in the log.
    const std::string hostile = "\xff\xfe\"" + std::string(10000, 'x');
    EXPECT_EQ(SendTo(port, "POST", "/execute", {{"remdb-db-id", hostile}, {"remdb-db-recreate", "deny"}}).status, 410);
    EXPECT_EQ(server_.Stop(SIGTERM), 0);
    const std::string log = server_.Stderr();
    EXPECT_NE(log.find("answered 410 in "), std::string::npos) << log;
    EXPECT_NE(log.find("(remote database \\u00FF\\u00FE\\\"xxx"), std::string::npos) << log;
    EXPECT_NE(log.find("... (10003 bytes))"), std::string::npos);
    // Fewer than 100 of the 10000 x may be left, which shows that the id was cut and not just
    // marked as long.
    EXPECT_EQ(log.find(std::string(100, 'x')), std::string::npos);
    for (const std::string_view entry : {"<6>[0x40000007] Request new from 127.0.0.1 answered 201 in ",
                                     "<6>[0x40000007] Request execute from 127.0.0.1 answered 200 in ",
                                     "<6>[0x40000007] Request execute from 127.0.0.1 answered 500 in "}) {
        const auto at = log.find(entry);
        ASSERT_NE(at, std::string::npos) << entry << "\n" << log;
        // The search is confined to the one log line, so an id in a later entry can't satisfy the
        // check for this one.
        EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(" ms (remote database " + id + ")"), std::string::npos)
            << log;
    }
}

}  // namespace
}  // namespace quillon::testing
