#pragma once
// The access log ([Appserver] AccessLog=1): one information entry per answered request, with the
// journal fields QUILLON_COMMAND, QUILLON_STATUS, QUILLON_DURATION_MS, QUILLON_CLIENT_IP and
// QUILLON_DB_ID (where the request has a remote database).

#include "remotedb/AccessEntry.h"

namespace quillon::appserver {

void LogAccess(const remotedb::TAccessEntry& entry);

}  // namespace quillon::appserver
