/*
 * Gets the master interface and SQLSTATE texts directly from the linked client library.
 */
#include "firebird/FirebirdClient.h"

#include <ibase.h>

namespace quillon::firebird::fb {

Firebird::IMaster* LoadMasterInterface() { return Firebird::fb_get_master_interface(); }

std::string SqlState(const ISC_STATUS* errors) {
    // Five SQLSTATE characters plus the terminating null.
    char state[6] = {};
    fb_sqlstate(state, errors);
    return state;
}

}  // namespace quillon::firebird::fb
