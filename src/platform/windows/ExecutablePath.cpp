#include "platform/ExecutablePath.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace quillon::platform {

std::filesystem::path ExecutablePath() {
    // The buffer grows until the whole path fits: a path longer than MAX_PATH must not be cut.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw std::filesystem::filesystem_error(
                "GetModuleFileNameW", std::error_code(static_cast<int>(GetLastError()), std::system_category()));
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path ExecutableFolder() {
    return ExecutablePath().parent_path();
}

}  // namespace quillon::platform
