#pragma once
// A library loaded at run time and one entry point looked up in it, for a client library that
// may be missing on the machine: its absence becomes an error to report, not a start failure.

#include <string>

namespace quillon::platform {

// Loads `library` (a file name: the system's search order applies, which starts with the
// executable's folder) and returns the address of `symbol`. The library stays loaded for the
// rest of the process. Throws quillon::Exception (kind "EOSError") with the loader's reason.
void* LoadSharedLibrarySymbol(const std::string& library, const std::string& symbol);

}  // namespace quillon::platform
