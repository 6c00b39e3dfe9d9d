#pragma once
// Windows only: the service control manager's database and the registry keys under
// HKEY_LOCAL_MACHINE that registering a service touches, and the message box that reports the
// outcome. Texts are UTF-8.

#include <cstdint>
#include <memory>
#include <string>

namespace quillon::platform {

struct TServiceDefinition {
    std::string name;
    std::string displayName;
    std::string binaryPath;  // the command line the manager runs, quoted where needed
    std::string description;
};

// An open handle to the service control manager with full access.
class TServiceManager {
public:
    // Throws quillon::Exception (kind "EOSError") with the system's reason, for example when the
    // caller is not an administrator.
    TServiceManager();
    ~TServiceManager();
    TServiceManager(const TServiceManager&) = delete;
    TServiceManager& operator=(const TServiceManager&) = delete;

    // A service in its own process, started automatically, normal error control, as LocalSystem,
    // without dependencies or desktop interaction, with its description. Throws with the
    // system's reason.
    void CreateOwnService(const TServiceDefinition& definition);
    // Throws with the system's reason when the service cannot be opened or deleted.
    void DeleteService(const std::string& name);

private:
    void* handle_;
};

// A registry key below HKEY_LOCAL_MACHINE, opened (created when missing) for writing.
class TRegistryKey {
public:
    // Nothing when the key can be neither opened nor created.
    static std::unique_ptr<TRegistryKey> OpenOrCreate(const std::string& path);
    // Deletes the key with every key below it; the outcome is not reported.
    static void DeleteTree(const std::string& path) noexcept;

    ~TRegistryKey();
    TRegistryKey(const TRegistryKey&) = delete;
    TRegistryKey& operator=(const TRegistryKey&) = delete;

    bool WriteString(const std::string& name, const std::string& value);
    bool WriteInteger(const std::string& name, std::uint32_t value);

private:
    explicit TRegistryKey(void* key) : key_(key) {}
    void* key_;
};

// The quoted form of an executable's path for a service's command line: in double quotes when
// it holds a blank, as it stands otherwise.
std::string ServiceBinaryPath(const std::string& executable);

// A modal message box without owner (information or error icon).
void ShowMessage(const std::string& title, const std::string& text, bool error);

}  // namespace quillon::platform
