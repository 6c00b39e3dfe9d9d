// What registering the service writes besides the service entry (registry keys below
// HKEY_LOCAL_MACHINE), the quoting of its command line, the run-time loading of client libraries
// and the service framework's console mode.

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "firebird/FirebirdClient.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceManager.h"
#include "platform/SharedLibrary.h"

namespace quillon::platform {
namespace {

// Writing below HKEY_LOCAL_MACHINE normally needs administrator rights. The path is repeated as
// wide literals in ReadString and in the first test, so they have to change together.
constexpr const char* kTestKey = "SOFTWARE\\QuillonTest\\Registration";

std::wstring ReadString(const wchar_t* name) {
    wchar_t value[256];
    // Counted in bytes, not characters: 256 units of 2 bytes give 512. A value that does not fit,
    // or is not a REG_SZ, also comes back as "<missing>".
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QuillonTest\\Registration", name, RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return value;
}

TEST(ServiceRegistrationTest, RegistryValuesAreWrittenAndTheTreeDeleted) {
    {
        auto key = TRegistryKey::OpenOrCreate(kTestKey);
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(key->WriteString("EventMessageFile", "C:\\Program Files\\Quillon\\QuillonAppserver.exe"));
        EXPECT_TRUE(key->WriteInteger("TypesSupported", 7));
    }
    EXPECT_EQ(ReadString(L"EventMessageFile"), L"C:\\Program Files\\Quillon\\QuillonAppserver.exe");
    DWORD types = 0;
    DWORD size = sizeof types;
    // The flag lets only a REG_DWORD through, so the stored type is checked along with the value.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QuillonTest\\Registration", L"TypesSupported",
                           RRF_RT_REG_DWORD, nullptr, &types, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(types, 7u);
    // A key below the first one makes the deletion cope with nested keys, which a plain
    // RegDeleteKey refuses to remove.
    ASSERT_NE(TRegistryKey::OpenOrCreate(std::string(kTestKey) + "\\Below"), nullptr);

    TRegistryKey::DeleteTree("SOFTWARE\\QuillonTest");
    HKEY gone = nullptr;
    // When the upper key can no longer be opened, everything below it has gone too.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QuillonTest", 0, KEY_READ, &gone), ERROR_SUCCESS);
    TRegistryKey::DeleteTree("SOFTWARE\\QuillonTest");  // a missing key passes silently
}

TEST(ServiceRegistrationTest, BinaryPathIsQuotedOnlyWithABlank) {
    EXPECT_EQ(ServiceBinaryPath("C:\\Quillon\\QuillonAppserver.exe"), "C:\\Quillon\\QuillonAppserver.exe");
    // Without quotes this path could be taken as the program `C:\Program` followed by arguments.
    EXPECT_EQ(ServiceBinaryPath("C:\\Program Files\\Quillon\\QuillonAppserver.exe"),
              "\"C:\\Program Files\\Quillon\\QuillonAppserver.exe\"");
}

TEST(ServiceRegistrationTest, LibraryLoadingReportsTheLoadersReason) {
    EXPECT_NE(LoadSharedLibrarySymbol("kernel32.dll", "GetTickCount"), nullptr);
    // Two failures that the system tells apart: 126 for a library that is not found, 127 for one
    // that loads but lacks the entry point.
    const struct {
        const char* library;
        const char* symbol;
        const char* reasonCode;
    } failures[] = {
        {"quillon-no-such-library.dll", "x", "(126)"},
        {"kernel32.dll", "QuillonNoSuchEntryPoint", "(127)"},
    };
    for (const auto& c : failures) {
        try {
            LoadSharedLibrarySymbol(c.library, c.symbol);
            // ADD_FAILURE does not leave the test, so the next case still runs.
            ADD_FAILURE() << c.library;
        } catch (const Exception& e) {
            EXPECT_EQ(e.KindName(), "EOSError");
            EXPECT_NE(e.Message().find(c.library), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(c.reasonCode), std::string::npos) << e.Message();
        }
    }
}

TEST(ServiceRegistrationTest, MissingFirebirdClientIsADatabaseErrorNamingTheLibrary) {
    try {
        // Holds only on a machine where fbclient.dll cannot be loaded; with the client installed
        // this test fails.
        firebird::fb::LoadMasterInterface();
        FAIL() << "fbclient.dll should not be on this machine";
    } catch (const Exception& e) {
        // A plain library load reports EOSError, as the test above shows; here the same kind of
        // failure has to arrive as a database error.
        EXPECT_EQ(e.KindName(), "EDatabaseError");
        EXPECT_NE(e.Message().find("fbclient.dll"), std::string::npos) << e.Message();
    }
}

// From a console the dispatcher cannot connect (error 1063): the service runs in the foreground,
// and a failed start ends it at once with status 1.
TEST(ServiceRegistrationTest, ConsoleRunEndsWhenTheStartFails) {
    struct TFailingService : TService {
        TFailingService() : TService("QuillonConsoleTest") {}
        void ServiceStart(bool&) override { throw Exception("no port"); }
        void ServiceStop(bool& stopped) override { stopped = true; }
        // Appends instead of assigning, so a second report would make the comparison below fail.
        void HandlerFailed(const std::string& message) noexcept override { failures += message; }
        std::string failures;
    } service;
    EXPECT_EQ(RunService(service), 1);
    // The exception's own text, "no port", comes last, after the service name and the step that
    // failed.
    EXPECT_EQ(service.failures, "Service QuillonConsoleTest failed to start: no port");
    EXPECT_EQ(service.Status(), TServiceState::Stopped);
}

}  // namespace
}  // namespace quillon::platform
