#include "firebird/FirebirdApi.h"

#include <cstring>
#include <string>

#include "dbaccess/DatabaseError.h"
#include "firebird/FirebirdClient.h"

namespace quillon::firebird::fb {

Firebird::IMaster* Master() {
    // A failed load throws and leaves the variable uninitialised, so the next call tries again.
    static Firebird::IMaster* master = LoadMasterInterface();
    return master;
}

Firebird::IUtil* Util() { return Master()->getUtilInterface(); }

void RaiseFromStatus(const Firebird::IStatus* status) {
    char buffer[4096] = {};
    // formatStatus does not change the status; its parameter is not const only by declaration.
    Util()->formatStatus(buffer, sizeof buffer - 1, const_cast<Firebird::IStatus*>(status));
    std::string text(buffer, strnlen(buffer, sizeof buffer));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    throw dbaccess::EDatabaseError(text.empty() ? "Unknown database error" : text);
}

}  // namespace quillon::firebird::fb
