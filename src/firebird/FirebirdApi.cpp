#include "firebird/FirebirdApi.h"

#include <atomic>
#include <cstring>
#include <string>

#include "dbaccess/DatabaseError.h"
#include "firebird/FirebirdClient.h"

namespace quillon::firebird::fb {

namespace {
std::atomic<bool> loaded{false};
}  // namespace

Firebird::IMaster* Master() {
    // A failed load throws and leaves the variable uninitialised, so the next call tries again.
    static Firebird::IMaster* master = [] {
        Firebird::IMaster* loadedMaster = LoadMasterInterface();
        loaded = true;
        return loadedMaster;
    }();
    return master;
}

void ShutdownClient() noexcept {
    if (!loaded) return;
    try {
        Status status;
        Ref<Firebird::IProvider> provider(Master()->getDispatcher());
        provider->shutdown(&status, 5000, fb_shutrsn_app_stopped);
    } catch (const Firebird::FbException&) {
        // What could not be ended is ended by the process's exit.
    }
}

Firebird::IUtil* Util() { return Master()->getUtilInterface(); }

namespace {

// Codes that mean the attachment itself is gone: the network to the server broke, the server or
// the database was shut down, or the attachment was ended from outside (deleted from
// MON$ATTACHMENTS). Nothing run on it can succeed any more.
bool IsConnectionLoss(ISC_STATUS code) {
    switch (code) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_net_connect_err:
    case isc_net_server_shutdown:
    case isc_lost_db_connection:
    case isc_conn_lost:
    case isc_shutdown:
    case isc_att_shutdown:
        return true;
    default:
        return false;
    }
}

dbaccess::TDatabaseErrorCause CauseOf(const Firebird::IStatus* status) {
    // A loss may come as a generic primary code with the network error behind it: all codes count.
    if (AnyErrorCode(status, IsConnectionLoss)) return dbaccess::TDatabaseErrorCause::ConnectionLost;
    if (HasErrorCode(status, isc_cancelled)) return dbaccess::TDatabaseErrorCause::Cancelled;
    return dbaccess::TDatabaseErrorCause::Other;
}

}  // namespace

void RaiseFromStatus(const Firebird::IStatus* status) {
    char buffer[4096] = {};
    // formatStatus does not change the status; its parameter is not const only by declaration.
    Util()->formatStatus(buffer, sizeof buffer - 1, const_cast<Firebird::IStatus*>(status));
    std::string text(buffer, strnlen(buffer, sizeof buffer));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    const ISC_STATUS* errors = status->getErrors();
    const long gds = errors[0] == isc_arg_gds ? static_cast<long>(errors[1]) : 0;
    std::string sqlState = SqlState(errors);
    if (sqlState == "00000") sqlState.clear();
    throw dbaccess::EDatabaseError(text.empty() ? "Unknown database error" : text, CauseOf(status), sqlState, gds);
}

void RaiseCancelled() {
    throw dbaccess::EDatabaseError("operation was cancelled", dbaccess::TDatabaseErrorCause::Cancelled);
}

}  // namespace quillon::firebird::fb
