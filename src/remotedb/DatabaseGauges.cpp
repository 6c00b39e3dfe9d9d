/*
 * Walks the registry once, counting databases and open transactions and keeping the earliest
 * transaction start, then turns that start into an age.
 */
#include "remotedb/DatabaseGauges.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace quillon::remotedb {

metrics::TDatabaseGauges MeasureDatabases(TDatabaseRegistry& registry) {
    using TClock = std::chrono::steady_clock;
    metrics::TDatabaseGauges gauges;
    // Stays empty when no transaction is open, and the age gauge then keeps its initial value.
    // With transactions begun 5 and 20 seconds ago, the result is about 20.
    std::optional<TClock::time_point> oldest;
    registry.ForEach([&](TRemoteDatabase& database) {
        ++gauges.Databases;
        if (!database.InTransaction()) return;
        ++gauges.InTransaction;
        const auto started = database.TransactionStarted();
        oldest = oldest ? std::min(*oldest, started) : started;
    });
    if (oldest)
        gauges.OldestTransactionAgeSeconds =
            std::max(0.0, std::chrono::duration<double>(TClock::now() - *oldest).count());
    return gauges;
}

}  // namespace quillon::remotedb
