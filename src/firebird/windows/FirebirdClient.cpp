/*
 * Resolves entry points of the Firebird client library at run time. The master interface is
 * required, so a failed lookup is rethrown as EDatabaseError; the SQLSTATE function is optional,
 * and without it SqlState returns an empty string.
 */
#include "firebird/FirebirdClient.h"

#include <ibase.h>

#include "common/Exception.h"
#include "platform/SharedLibrary.h"

namespace quillon::firebird::fb {

namespace {

constexpr const char* kClientLibrary = "fbclient.dll";
constexpr const char* kMasterEntryPoint = "fb_get_master_interface";
constexpr const char* kSqlStateEntryPoint = "fb_sqlstate";

using TGetMasterInterface = Firebird::IMaster* (*)();
using TSqlState = void(ISC_EXPORT*)(char*, const ISC_STATUS*);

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

std::string SqlState(const ISC_STATUS* errors) {
    // Looked up once, on the first call. A failed lookup is kept as null, so it is not tried
    // again.
    static const TSqlState entry = []() -> TSqlState {
        try {
            return reinterpret_cast<TSqlState>(platform::LoadSharedLibrarySymbol(kClientLibrary, kSqlStateEntryPoint));
        } catch (const Exception&) {
            return nullptr;
        }
    }();
    if (!entry) return {};
    // Room for the five SQLSTATE characters and the terminating zero.
    char state[6] = {};
    entry(state, errors);
    return state;
}

}  // namespace quillon::firebird::fb
