#pragma once
// The engine's countable events, each reported from exactly one place; they count into the
// server's metrics (lock-free, so they may be reported from anywhere on the request path).

#include <chrono>
#include <cstdint>
#include <string_view>

#include "metrics/ServerMetrics.h"
#include "remotedb/StatementCancel.h"

namespace quillon::remotedb::engine_events {

// A request of the remote database protocol has been answered (or has failed with `status`);
// `command` is its route name, or "other" for a path that names none.
inline void RequestDone(std::string_view command, int status, std::chrono::steady_clock::duration duration) {
    metrics::Server().RequestDone(command, status, duration);
}
// A data answer has carried `rows` rows.
inline void RowsSent(std::int64_t rows) {
    if (rows > 0) metrics::Server().RowsSent.Add(static_cast<std::uint64_t>(rows));
}
// A remote database has been removed after its idle time.
inline void DatabaseExpired() { metrics::Server().DatabasesExpired.Add(); }
// Closing a remote database's attachment did not end within its deadline: it was given up.
inline void AttachmentAbandoned() { metrics::Server().AttachmentsAbandoned.Add(); }
// A running statement has been cancelled (or its time limit passed while it waited for its turn).
inline void StatementCancelled(TCancelCause cause) {
    static constexpr std::string_view kReasons[] = {"timeout", "disconnect", "admin", "stop"};
    metrics::Server().StatementCancelled(kReasons[static_cast<int>(cause)]);
}
// A request has failed with an error the database reported (a cancelled statement is counted as
// such, not here).
inline void DatabaseError() { metrics::Server().FirebirdErrors.Add(); }
// A request has been refused for its credentials.
inline void AuthenticationFailed() { metrics::Server().AuthFailures.Add(); }

}  // namespace quillon::remotedb::engine_events
