#pragma once
// Where the Firebird client comes from: linked with the program on Linux, loaded at run time on
// Windows (fbclient.dll beside the executable or on the search path), so that a machine without
// the client still runs the server and reports the missing library when a connection is made.

#include <firebird/Interface.h>

#include <string>

namespace quillon::firebird::fb {

// The client's master interface. Throws quillon::Exception with the loader's reason when the
// client library cannot be loaded.
Firebird::IMaster* LoadMasterInterface();

// The SQLSTATE of an error status vector (five characters), as the client library derives it;
// empty when the library names none or cannot be asked.
std::string SqlState(const ISC_STATUS* errors);

}  // namespace quillon::firebird::fb
