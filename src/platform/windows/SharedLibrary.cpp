/*
 * Loads a DLL and looks up one exported function in it, turning either failure into an exception
 * that names the library.
 */
#include "platform/SharedLibrary.h"

#include <windows.h>

#include "common/Exception.h"
#include "platform/windows/WideText.h"

namespace quillon::platform {

void* LoadSharedLibrarySymbol(const std::string& library, const std::string& symbol) {
    const std::wstring name = Widen(library);
    const HMODULE module = LoadLibraryW(name.c_str());
    if (module == nullptr)
        throw Exception("Cannot load " + library + ": " + SystemErrorText(GetLastError()), "EOSError");
    const FARPROC address = GetProcAddress(module, symbol.c_str());
    if (address == nullptr) {
        // Saved first, since FreeLibrary may change the last error that the message reports.
        const DWORD error = GetLastError();
        FreeLibrary(module);
        throw Exception(library + " has no entry point " + symbol + ": " + SystemErrorText(error), "EOSError");
    }
    // The module is deliberately not freed on this path: unloading it would leave the returned
    // address dangling.
    return reinterpret_cast<void*>(address);
}

}  // namespace quillon::platform
