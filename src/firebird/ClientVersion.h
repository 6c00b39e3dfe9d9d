#pragma once
// The version of the Firebird client library the program uses, for --version.

#include <string>

namespace quillon::firebird {

// "<major>.<minor>" as the client reports it; raises quillon::Exception when the client library
// cannot be loaded.
std::string ClientVersion();

}  // namespace quillon::firebird
