/*
 * Wraps the service control manager and the registry for setting up and removing a service. A
 * TServiceManager holds one manager handle for its whole life, and its methods open a service
 * handle per call and close it again before they return. Service failures are thrown with the
 * system's text, while registry failures come back as a null pointer or false, or are dropped when
 * a tree is deleted. UTF-8 text is widened right before each system call.
 */
#include "platform/ServiceManager.h"

#include <windows.h>

#include "common/Exception.h"
#include "platform/windows/WideText.h"

namespace quillon::platform {

namespace {

// Reads the calling thread's last error, so it has to come directly after the failed call: another
// system call in between may replace the code.
Exception LastError(const std::string& what) {
    return Exception(what + ": " + SystemErrorText(GetLastError()), "EOSError");
}

}  // namespace

TServiceManager::TServiceManager() : handle_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
    // When this throws, the destructor does not run, so a null handle is never closed.
    if (handle_ == nullptr) throw LastError("Cannot open the service control manager");
}

TServiceManager::~TServiceManager() { CloseServiceHandle(static_cast<SC_HANDLE>(handle_)); }

void TServiceManager::CreateOwnService(const TServiceDefinition& definition) {
    const std::wstring name = Widen(definition.name);
    const std::wstring display = Widen(definition.displayName);
    const std::wstring path = Widen(definition.binaryPath);
    const SC_HANDLE service =
        CreateServiceW(static_cast<SC_HANDLE>(handle_), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(),
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) throw LastError("Cannot create the service");
    // The manager writes the same Description value; some managers (Wine's) rebuild the service's
    // key on creation and drop a value written there before.
    std::wstring description = Widen(definition.description);
    // The structure takes a pointer to writable text, so the description is held in a non-const
    // local that outlives the call.
    SERVICE_DESCRIPTIONW text{description.data()};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text);
    CloseServiceHandle(service);
}

void TServiceManager::DeleteService(const std::string& name) {
    const std::wstring wide = Widen(name);
    const SC_HANDLE service = OpenServiceW(static_cast<SC_HANDLE>(handle_), wide.c_str(), SERVICE_ALL_ACCESS);
    if (service == nullptr) throw LastError("Cannot open the service");
    // The leading colons select the Windows function; without them the name would mean this
    // method.
    const BOOL deleted = ::DeleteService(service);
    // Kept before the handle is closed, because closing may overwrite the last error.
    const DWORD error = GetLastError();
    CloseServiceHandle(service);
    if (!deleted) throw Exception("Cannot delete the service: " + SystemErrorText(error), "EOSError");
}

std::unique_ptr<TRegistryKey> TRegistryKey::OpenOrCreate(const std::string& path) {
    HKEY key = nullptr;
    const std::wstring wide = Widen(path);
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    // The constructor is private, which rules out make_unique. From here the returned object owns
    // the key and closes it.
    return std::unique_ptr<TRegistryKey>(new TRegistryKey(key));
}

void TRegistryKey::DeleteTree(const std::string& path) noexcept {
    const std::wstring wide = Widen(path);
    // The subkeys have to go first: RegDeleteKeyW refuses a key that still has some.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide.c_str());
}

TRegistryKey::~TRegistryKey() { RegCloseKey(static_cast<HKEY>(key_)); }

bool TRegistryKey::WriteString(const std::string& name, const std::string& value) {
    const std::wstring wideName = Widen(name);
    const std::wstring wideValue = Widen(value);
    // The size is in bytes and includes the terminating null: "abc" is stored as (3 + 1) * 2 = 8
    // bytes.
    return RegSetValueExW(static_cast<HKEY>(key_), wideName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(wideValue.c_str()),
                          static_cast<DWORD>((wideValue.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool TRegistryKey::WriteInteger(const std::string& name, std::uint32_t value) {
    const std::wstring wideName = Widen(name);
    const DWORD data = value;
    return RegSetValueExW(static_cast<HKEY>(key_), wideName.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&data), sizeof data) == ERROR_SUCCESS;
}

// Unquoted, a path such as C:\Program Files\app.exe could be read as the program C:\Program with
// an argument. A path that already carries quotes and holds a blank would be quoted twice, so pass
// it bare.
std::string ServiceBinaryPath(const std::string& executable) {
    return executable.find(' ') == std::string::npos ? executable : '"' + executable + '"';
}

void ShowMessage(const std::string& title, const std::string& text, bool error) {
    const std::wstring wideTitle = Widen(title);
    const std::wstring wideText = Widen(text);
    // Blocks the calling thread until the user closes the box.
    MessageBoxW(nullptr, wideText.c_str(), wideTitle.c_str(),
                MB_OK | MB_SETFOREGROUND | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace quillon::platform
