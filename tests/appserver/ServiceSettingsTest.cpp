/*
 * Feeds connect.ini texts to ReadConfig and checks the settings that come out, above all for
 * values that are missing, malformed or out of range. Read writes the text into a temporary folder
 * and passes on to ReadAgain, which parses whatever lies there into a fresh settings object. Bad
 * numbers fall back or wrap without an error, whereas control characters in paths throw.
 */
#include "appserver/ServiceSettings.h"

#include <gtest/gtest.h>

#include "appserver/Scramble.h"
#include "common/Exception.h"
#include "support/TempFolder.h"

namespace quillon::appserver {
namespace {

using test::TTempFolder;

class ServiceSettingsTest : public ::testing::Test {
protected:
    // Reads connect.ini with `content` beside an executable in the temp folder.
    TServiceSettings Read(std::string_view content) {
        dir_.Write("connect.ini", content);
        return ReadAgain();
    }
    // Starts from a new object each time, so no value of an earlier case can pass for one just
    // read.
    TServiceSettings ReadAgain() {
        TServiceSettings settings;
        ReadConfig(App(), settings);
        return settings;
    }
    std::filesystem::path App() const { return dir_.Path() / "QuillonAppserver"; }
    std::string Folder() const { return dir_.Path().string() + "/"; }

    TTempFolder dir_;
};

// The two paths come out as the bare folder, not as empty strings, so testing them for emptiness
// does not tell whether a file was named. The database record exists even without a file, and its
// Timeout is separate from the service's timeout_.
TEST_F(ServiceSettingsTest, NoFileGivesDefaults) {
    const TServiceSettings s = ReadAgain();
    EXPECT_EQ(s.httpPort_, 0);
    EXPECT_EQ(s.httpsPort_, 0);
    EXPECT_EQ(s.certFile_, Folder());
    EXPECT_EQ(s.keyFile_, Folder());
    EXPECT_EQ(s.userName_, "");
    EXPECT_EQ(s.password_, "");
    EXPECT_EQ(s.timeout_, 300);
    EXPECT_EQ(s.maxConnections_, 20);
    EXPECT_EQ(s.deflateLevel_, -1);
    EXPECT_EQ(s.dbCachePages_, 0u);
    ASSERT_NE(s.dbConfig_, nullptr);
    EXPECT_TRUE(s.dbConfig_->DBParams.empty());
    EXPECT_EQ(s.dbConfig_->Timeout, 30);
}

// Values wrap instead of being refused: 70000 - 65536 = 4464, and -1 becomes 65535. Hex is
// accepted after 0x, 0X or $, and text that is no number gives 0.
TEST_F(ServiceSettingsTest, PortsKeepTheLow16Bits) {
    const struct {
        std::string_view value;
        std::uint16_t port;
    } cases[] = {{"70000", 4464}, {"-1", 65535}, {"0x1F90", 8080}, {"0X1F90", 8080},
                 {"$1F90", 8080}, {"junk", 0},   {"443", 443}};
    for (const auto& c : cases) {
        const auto s = Read("[Appserver]\nHTTPPort=" + std::string(c.value) + "\nHTTPSPort=" +
                            std::string(c.value) + "\n");
        EXPECT_EQ(s.httpPort_, c.port) << c.value;
        EXPECT_EQ(s.httpsPort_, c.port) << c.value;
    }
}

// The value is cut to 32 bits before the range check: 4294967297 is 2^32 + 1, so it arrives as 1
// and passes, while 10 and -2 fall back to -1, zlib's own default level.
TEST_F(ServiceSettingsTest, DeflateLevelOutsideZlibsRangeGivesTheDefault) {
    const struct {
        std::string_view value;
        int level;
    } cases[] = {{"0", 0}, {"9", 9}, {"$3", 3}, {"-1", -1}, {"10", -1}, {"-2", -1}, {"4294967297", 1}, {"fast", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(Read("[Appserver]\nDeflateLevel=" + std::string(c.value) + "\n").deflateLevel_, c.level) << c.value;
    }
}

// The check for values below one has to come before the conversion to unsigned, or -5 would turn
// into 4294967291 pages.
TEST_F(ServiceSettingsTest, DbCachePagesBelowOneIsTheEnginesDefault) {
    const struct {
        std::string_view value;
        std::uint32_t pages;
    } cases[] = {{"2048", 2048}, {"$100", 256}, {"0", 0}, {"-5", 0}, {"many", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Read("[Appserver]\nDbCachePages=" + std::string(c.value) + "\n").dbCachePages_, c.pages) << c.value;
    }
}

TEST_F(ServiceSettingsTest, StatementTimeoutAndMaxDatabasesRefuseNegativeValues) {
    const struct {
        std::string_view value;
        std::int32_t timeout;
        std::int32_t maxDatabases;
    } cases[] = {{"", 0, 1000}, {"0", 0, 0}, {"30", 30, 30}, {"-1", 0, 1000}, {"many", 0, 1000}};
    for (const auto& c : cases) {
        // The empty value stands for both keys being absent, not for keys with nothing after the
        // equals sign. An explicit 0 is kept for MaxDatabases and differs from its default of
        // 1000.
        const std::string ini = c.value.empty() ? std::string("[Appserver]\n")
                                                : "[Appserver]\nStatementTimeout=" + std::string(c.value) +
                                                      "\nMaxDatabases=" + std::string(c.value) + "\n";
        const auto s = Read(ini);
        EXPECT_EQ(s.statementTimeout_, c.timeout) << c.value;
        EXPECT_EQ(s.maxDatabases_, c.maxDatabases) << c.value;
    }
}

// Port and address are read independently: a junk port gives 0 but the address is still taken. An
// empty AdminAddress means loopback, so a blank entry cannot open the listener to other hosts.
TEST_F(ServiceSettingsTest, AdminListenerIsOffByDefaultAndOnLoopbackWhenSet) {
    const struct {
        std::string_view lines;
        std::uint16_t port;
        std::string_view address;
    } cases[] = {
        {"", 0, "127.0.0.1"},
        {"AdminPort=9100", 9100, "127.0.0.1"},
        {"AdminPort=9100\nAdminAddress=::1", 9100, "::1"},
        {"AdminPort=9100\nAdminAddress=", 9100, "127.0.0.1"},
        {"AdminPort=junk\nAdminAddress=0.0.0.0", 0, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        const auto s = Read("[Appserver]\n" + std::string(c.lines) + "\n");
        EXPECT_EQ(s.adminPort_, c.port) << c.lines;
        EXPECT_EQ(s.adminAddress_, c.address) << c.lines;
    }
}

// Section names match in any case, a relative path is joined to the executable's folder while an
// absolute one is kept, and the scrambled password comes back in clear. DbTyp is raised to upper
// case, but the [Parameter] lines keep their spelling.
TEST_F(ServiceSettingsTest, ReadsAppserverAndDatabase) {
    const auto s = Read("[appserver]\n"
                        "CertFile=cert/server.pem\nKeyFile=/etc/tls/server.key\n"
                        "UserName=admin\nPassword=" + ScrambleText("pa ss") + "\n"
                        "Timeout=60\nMaxConnections=abc\n"
                        "[Database]\nDbTyp=firebird\n"
                        "[Parameter]\nDatabase=/srv/q.fdb\n");
    EXPECT_EQ(s.certFile_, Folder() + "cert/server.pem");
    EXPECT_EQ(s.keyFile_, "/etc/tls/server.key");
    EXPECT_EQ(s.userName_, "admin");
    EXPECT_EQ(s.password_, "pa ss");
    EXPECT_EQ(s.timeout_, 60);
    EXPECT_EQ(s.maxConnections_, 20);
    EXPECT_EQ(s.dbConfig_->DbTyp, "FIREBIRD");
    EXPECT_EQ(s.dbConfig_->DBParams, std::vector<std::string>{"Database=/srv/q.fdb"});
}

// Parameters of an earlier read must not survive into the next one, even when there is no
// connect.ini to replace them.
TEST_F(ServiceSettingsTest, ReplacesTheOldDatabaseRecord) {
    TServiceSettings settings;
    settings.dbConfig_ = std::make_unique<TDBConfig>();
    settings.dbConfig_->DBParams = {"Old=1"};
    ReadConfig(App(), settings);
    ASSERT_NE(settings.dbConfig_, nullptr);
    EXPECT_TRUE(settings.dbConfig_->DBParams.empty());
}

TEST_F(ServiceSettingsTest, ControlCharactersInPathsAreRefused) {
    for (std::string_view line : {"CertFile=cert\x01.pem", "KeyFile=\x1Fkey.pem", "CertFile=/abs\tpath"}) {
        dir_.Write("connect.ini", "[Appserver]\n" + std::string(line) + "\n");
        TServiceSettings settings;
        EXPECT_THROW(ReadConfig(App(), settings), Exception) << line;
    }
}

}  // namespace
}  // namespace quillon::appserver
