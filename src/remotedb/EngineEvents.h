#pragma once
// The engine's countable events, each reported from exactly one place, so that counters can be
// added here without touching the code that detects the event.

#include <chrono>
#include <cstdint>
#include <string>

namespace quillon::remotedb::engine_events {

// A request of the remote database protocol has been answered (or has failed with `status`).
inline void RequestDone(const std::string& /*command*/, int /*status*/, std::chrono::steady_clock::duration) {}
// A data answer has carried `rows` rows.
inline void RowsSent(std::int64_t /*rows*/) {}
// A remote database has been removed after its idle time.
inline void DatabaseExpired() {}
// A running statement has been cancelled (or its time limit passed while it waited for its turn);
// `message` is the error the client gets.
inline void StatementCancelled(const std::string& /*message*/) {}
// A request has failed with an error the database reported.
inline void DatabaseError(bool /*connectionLost*/) {}

}  // namespace quillon::remotedb::engine_events
