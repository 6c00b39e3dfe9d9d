/*
 * Unpacks the client's version number: the low byte is the minor part, so 0x0500 gives "5.0".
 */
#include "firebird/ClientVersion.h"

#include "firebird/FirebirdApi.h"

namespace quillon::firebird {

std::string ClientVersion() {
    const unsigned version = fb::Util()->getClientVersion();
    return std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
}

}  // namespace quillon::firebird
