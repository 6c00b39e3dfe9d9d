/*
 * Obtains Firebird's master interface, the entry to its object API.
 */
#include "dbaccess/FirebirdClient.h"

namespace quillon::dbaccess::fb {

Firebird::IMaster* LoadMasterInterface() { return Firebird::fb_get_master_interface(); }

}  // namespace quillon::dbaccess::fb
