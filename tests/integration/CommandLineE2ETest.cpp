// The command line of the real QuillonAppserver binary: --help, --version, refused arguments,
// --check-config with masked secrets and a real database attachment, and --config naming a file
// outside the executable's folder.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/Scramble.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "support/HttpTestClient.h"

namespace quillon::testing {
namespace {

// Drives the server binary from outside and judges it by exit status, standard output and standard
// error. Ini builds the text of connect.ini, which a test writes through server_ before it
// launches the binary. Run serves the launches that end by themselves, while Start and Stop frame
// one that must answer HTTP in between. GoogleTest builds a new fixture for each test, so no
// configuration or process carries over from one test to the next.
class CommandLineE2E : public ::testing::Test {
protected:
    // connect.ini text: the [Appserver] lines given and `params` in [Parameter].
    static std::string Ini(const std::string& appserverLines, const std::vector<std::string>& params) {
        // The given lines need no newline at their end. Ini("HTTPPort=8080", {"User_Name=SYSDBA"})
        // gives [Appserver], HTTPPort=8080, an empty line, [Parameter] and User_Name=SYSDBA, each
        // ended by a newline.
        std::string ini = "[Appserver]\n" + appserverLines + "\n\n[Parameter]\n";
        for (const auto& line : params) ini += line + "\n";
        return ini;
    }

    // Members are destroyed in reverse order, so server_ goes before the database it may be
    // attached to. Keep this order.
    testfb::TTestDatabase database_;
    TAppserverProcess server_;
};

TEST_F(CommandLineE2E, HelpVersionAndRefusedArguments) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::vector<const char*> stdoutHas;  // none: stdout stays empty
        const char* stderrHas;  // "" = stderr stays empty
    };
    // Status 0 goes with text on stdout alone, status 2 with text on stderr alone. The --bogus
    // case also pins the empty line and the usage text that follow the message.
    const Case cases[] = {
        {{"--help"}, 0, {"Usage: QuillonAppserver", "--check-config"}, ""},
        {{"--version"}, 0, {"QuillonAppserver ", "\nFirebird client "}, ""},
        {{"--bogus"}, 2, {}, "unknown argument '--bogus'\n\nUsage: QuillonAppserver"},
        {{"--install"}, 2, {}, "unknown argument '--install'"},
        {{"--config"}, 2, {}, "--config needs the path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(server_.Run(c.arguments), c.status);
        const std::string out = server_.Stdout();
        const std::string err = server_.Stderr();
        for (const char* part : c.stdoutHas) EXPECT_NE(out.find(part), std::string::npos) << out;
        if (c.stdoutHas.empty()) {
            EXPECT_EQ(out, "");
        }
        // Tests the first character: an empty string demands an empty stderr, since a search for
        // "" would succeed on any output.
        if (*c.stderrHas) {
            EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        // No argument set starts the service.
        EXPECT_EQ(err.find("[0x40000002]"), std::string::npos) << err;
    }
}

TEST_F(CommandLineE2E, CheckConfigMasksSecretsAndTriesTheDatabase) {
    // Kept in a variable because it is searched for below: neither the clear password nor its
    // scrambled form may be printed.
    const std::string scrambled = appserver::ScrambleText("clientsecret");
    const std::string appserverLines = "HTTPPort=8080\nUserName=user\nPassword=" + scrambled +
                                       "\nAdminUserName=admin\nAdminPassword=" + appserver::ScrambleText("adminsecret");
    struct Case {
        const char* name;
        std::vector<std::string> params;
        int status;
        const char* stderrHas;
    };
    std::vector<std::string> good = database_.ConnectionParams();
    // Only this case carries a database password, so "dbsecret" could leak only here.
    good.push_back("Password=" + appserver::ScrambleText("dbsecret"));
    const Case cases[] = {
        {"database there", good, 0, ""},
        {"database missing", {"Database=" + (server_.Folder() / "missing.fdb").string(), "User_Name=SYSDBA"}, 1,
         "The database cannot be attached: "},
        {"no database", {"User_Name=SYSDBA"}, 1, "[Parameter] names no Database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the configuration of the previous case, so it has to come before Run.
        server_.WriteConfig(Ini(appserverLines, c.params));
        EXPECT_EQ(server_.Run({"--check-config"}), c.status) << server_.Stderr();
        const std::string out = server_.Stdout();
        // The output opens with a comment line holding the absolute path of the file that was
        // read.
        EXPECT_TRUE(out.starts_with("; /") && out.find("/connect.ini\n") != std::string::npos) << out;
        EXPECT_NE(out.find("HTTPPort=8080\n"), std::string::npos) << out;
        EXPECT_NE(out.find("UserName=user\n"), std::string::npos) << out;
        // The leading newline matters: without it the AdminPassword line would satisfy this search
        // too.
        EXPECT_NE(out.find("\nPassword=********\n"), std::string::npos) << out;
        EXPECT_NE(out.find("AdminPassword=********\n"), std::string::npos) << out;
        for (const std::string& secret : {std::string("clientsecret"), std::string("adminsecret"),
                                          std::string("dbsecret"), scrambled}) {
            EXPECT_EQ(out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(server_.Stderr().find(secret), std::string::npos) << secret;
        }
        // The checks above hold for failing cases as well: the masked configuration is printed
        // even when the database cannot be attached.
        if (*c.stderrHas) {
            EXPECT_NE(server_.Stderr().find(c.stderrHas), std::string::npos) << server_.Stderr();
        } else {
            EXPECT_EQ(server_.Stderr(), "");
            EXPECT_NE(out.find("The database answered."), std::string::npos) << out;
        }
    }
}

TEST_F(CommandLineE2E, ConfigNamesTheFileToReadAndAMissingOneFailsTheStart) {
    // connect.ini beside the executable would listen elsewhere; the named file wins.
    const std::uint16_t besidePort = FreePort();
    const std::uint16_t namedPort = FreePort();
    server_.WriteConfig(Ini("HTTPPort=" + std::to_string(besidePort), database_.ConnectionParams()));
    const auto named = server_.WriteFile("etc/quillon.ini",
                                         Ini("HTTPPort=" + std::to_string(namedPort), database_.ConnectionParams()));
    // An assertion, because the requests below mean nothing without a running server.
    ASSERT_TRUE(server_.Start(std::chrono::seconds(120), {"--config", named.string()})) << server_.Stderr();
    HttpTestRequest request;
    request.port = namedPort;
    request.method = "POST";
    request.path = "/";
    EXPECT_EQ(Send(request).status, 201);
    // The same request on the other port must get no answer, which shows that the port in
    // connect.ini was not used.
    request.port = besidePort;
    EXPECT_FALSE(Send(request).ok());
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();

    // The connect.ini written above is still in place, so a silent fallback to it would let this
    // start succeed.
    EXPECT_FALSE(server_.Start(std::chrono::seconds(120), {"--config", (server_.Folder() / "none.ini").string()}));
    EXPECT_NE(server_.ExitStatus(), 0);
    EXPECT_NE(server_.Stderr().find("none.ini does not exist"), std::string::npos) << server_.Stderr();
}

}  // namespace
}  // namespace quillon::testing
