#include "firebird/FirebirdClient.h"

namespace quillon::firebird::fb {

Firebird::IMaster* LoadMasterInterface() { return Firebird::fb_get_master_interface(); }

}  // namespace quillon::firebird::fb
