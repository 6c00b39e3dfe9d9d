#pragma once
// TServerMetrics: the server's own metrics, one process-wide set. The engine and the HTTP layer
// count into it as events happen (no lock, see TCounter, THistogram, TLabeledFamily); the
// remote database gauges are measured when a scrape asks for them and handed to Render.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "metrics/Counter.h"
#include "metrics/Histogram.h"
#include "metrics/LabeledFamily.h"

namespace quillon::metrics {

// What the registry of remote databases holds at the moment of a scrape.
struct TDatabaseGauges {
    std::uint64_t Databases = 0;
    std::uint64_t InTransaction = 0;
    double OldestTransactionAgeSeconds = 0;  // 0 when none is in a transaction
};

class TServerMetrics {
public:
    // Label values: `command` is one of the protocol's route names (or another small fixed set),
    // `reason` one of "timeout", "disconnect", "admin", "stop".
    void RequestDone(std::string_view command, int status, std::chrono::nanoseconds duration) noexcept;
    void StatementCancelled(std::string_view reason) noexcept;
    TCounter RowsSent;
    TCounter ResponseBytes;
    TCounter ConnectionsRefused;
    TCounter AuthFailures;
    TCounter FirebirdErrors;
    TCounter DatabasesExpired;
    TCounter AttachmentsAbandoned;

    // Every metric in the text format (see TPrometheusText).
    std::string Render(const TDatabaseGauges& gauges) const;

private:
    TLabeledFamily<TCounter, 2> requests_;           // command, status
    TLabeledFamily<THistogram, 1> requestDuration_;  // command
    TLabeledFamily<TCounter, 1> cancelled_;          // reason
    const double startTime_ = std::chrono::duration<double>(
        std::chrono::system_clock::now().time_since_epoch()).count();
};

// The one set of the process; it is created on first use, and the start time is then taken.
TServerMetrics& Server();

}  // namespace quillon::metrics
