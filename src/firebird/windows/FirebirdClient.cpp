#include "firebird/FirebirdClient.h"

#include "common/Exception.h"
#include "platform/SharedLibrary.h"

namespace quillon::firebird::fb {

namespace {

constexpr const char* kClientLibrary = "fbclient.dll";
constexpr const char* kMasterEntryPoint = "fb_get_master_interface";

using TGetMasterInterface = Firebird::IMaster* (*)();

}  // namespace

Firebird::IMaster* LoadMasterInterface() {
    try {
        const auto entry = reinterpret_cast<TGetMasterInterface>(
            platform::LoadSharedLibrarySymbol(kClientLibrary, kMasterEntryPoint));
        return entry();
    } catch (const Exception& e) {
        throw Exception("The Firebird client library is not available: " + e.Message(), "EDatabaseError");
    }
}

}  // namespace quillon::firebird::fb
