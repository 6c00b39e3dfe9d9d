// Registration of the service with the service control manager by command-line switch.
// INSTALL first writes the event source (so that the event viewer formats the entries with the
// message table this executable carries) and the description, then creates the service;
// UNINSTALL deletes the service, then both keys. The outcome is shown in a message box (success
// only without SILENT) and also written to the console streams for scripts.

#include "appserver/ServiceInstall.h"

#include <exception>
#include <memory>

#include "appserver/ServiceIdentity.h"
#include "platform/ServiceManager.h"

namespace quillon::appserver {

namespace {

const std::string kEventSourceKey =
    std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + kServiceName;
const std::string kServiceKey = std::string("SYSTEM\\CurrentControlSet\\Services\\") + kServiceName;
// Error, warning and information entries.
constexpr std::uint32_t kTypesSupported = 7;

// Keys that cannot be opened are skipped: the installation goes on without them.
void ServiceBeforeInstall(const std::filesystem::path& executable) {
    if (auto source = platform::TRegistryKey::OpenOrCreate(kEventSourceKey)) {
        source->WriteString("EventMessageFile", executable.string());
        source->WriteInteger("TypesSupported", kTypesSupported);
    }
    if (auto service = platform::TRegistryKey::OpenOrCreate(kServiceKey))
        service->WriteString("Description", kServiceDescription);
}

void ServiceAfterUninstall() {
    platform::TRegistryKey::DeleteTree(kEventSourceKey);
    platform::TRegistryKey::DeleteTree(kServiceKey);
}

}  // namespace

int RunInstallCommand(const TInstallCommand& command, const std::filesystem::path& executable,
                      std::ostream& out, std::ostream& err) {
    const bool install = command.Action == TInstallAction::Install;
    if (!command.User.empty()) {
        // The service control manager runs the service as LocalSystem; another account would
        // need its password, which this program has no safe way to take.
        const std::string text = "--user is not available on Windows: the service runs as LocalSystem";
        err << text << '\n';
        platform::ShowMessage(kServiceDisplayName, text, true);
        return 1;
    }
    std::unique_ptr<platform::TServiceManager> manager;
    try {
        manager = std::make_unique<platform::TServiceManager>();
    } catch (const std::exception& e) {
        // Without the manager nothing else runs; the reason ends the program.
        err << e.what() << '\n';
        platform::ShowMessage(kServiceDisplayName, e.what(), true);
        return 1;
    }
    try {
        if (install) {
            ServiceBeforeInstall(executable);
            manager->CreateOwnService(
                {kServiceName, kServiceDisplayName, platform::ServiceBinaryPath(executable.string()),
                 kServiceDescription});
        } else {
            manager->DeleteService(kServiceName);
            ServiceAfterUninstall();
        }
    } catch (const std::exception& e) {
        const std::string text = std::string("Service \"") + kServiceDisplayName + "\" could not be " +
                                 (install ? "installed" : "removed") + ": " + e.what();
        err << text << '\n';
        platform::ShowMessage(kServiceDisplayName, text, true);
        return 1;
    }
    const std::string text = std::string("Service \"") + kServiceDisplayName + "\" " +
                             (install ? "installed" : "removed") + ".";
    out << text << '\n';
    if (!command.Silent) platform::ShowMessage(kServiceDisplayName, text, false);
    return 0;
}

}  // namespace quillon::appserver
