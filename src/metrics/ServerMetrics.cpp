/*
 * Records what the server does and renders it as Prometheus text. Recording looks up a series by
 * its label values, creating it on first use, and adds to it atomically, so requests on different
 * threads need no lock. Render walks the same series while they may still be changing, so its
 * figures do not belong to one common instant. Gauges are not kept here but handed in by the
 * caller for each rendering.
 */
#include "metrics/ServerMetrics.h"

#include <charconv>

#include "metrics/PrometheusText.h"

namespace quillon::metrics {

// Counts the request by command and status, but its duration by command alone. Find returns null
// when a family's table is full, and that part of the record is then dropped without an error.
void TServerMetrics::RequestDone(std::string_view command, int status, std::chrono::nanoseconds duration) noexcept {
    // Twelve characters hold any 32-bit int: the longest, -2147483648, has eleven. The text has no
    // terminating null, so its end is passed along.
    char statusText[12];
    const char* end = std::to_chars(statusText, statusText + sizeof statusText, status).ptr;
    // The view into the local buffer may be passed because a new series copies its label values
    // into strings.
    if (TCounter* counter = requests_.Find({command, std::string_view(statusText, end)}))
        counter->Add();
    if (THistogram* histogram = requestDuration_.Find({command})) histogram->Observe(duration);
}

void TServerMetrics::StatementCancelled(std::string_view reason) noexcept {
    if (TCounter* counter = cancelled_.Find({reason})) counter->Add();
}

std::string TServerMetrics::Render(const TDatabaseGauges& gauges) const {
    TPrometheusText out;
    // For metrics with a single unlabelled series: the header and the sample are written together.
    const auto counter = [&out](std::string_view name, std::string_view help, const TCounter& value) {
        out.Metric(name, "counter", help);
        out.Sample(name, {}, value.Value());
    };

    out.Metric("quillon_build_info", "gauge", "Build information; the value is always 1.");
    // The explicit type is needed: a plain 1 would be ambiguous between the integer and the double
    // overload of Sample.
    out.Sample("quillon_build_info", {{"version", QUILLON_VERSION}}, std::uint64_t{1});
    out.Metric("process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.");
    out.Sample("process_start_time_seconds", {}, startTime_);

    out.Metric("quillon_remote_databases", "gauge", "Remote databases that exist now.");
    out.Sample("quillon_remote_databases", {}, gauges.Databases);
    out.Metric("quillon_remote_databases_in_transaction", "gauge", "Remote databases with an open transaction.");
    out.Sample("quillon_remote_databases_in_transaction", {}, gauges.InTransaction);
    out.Metric("quillon_oldest_transaction_age_seconds", "gauge",
               "Age of the oldest open transaction of a remote database (0 when none is open).");
    out.Sample("quillon_oldest_transaction_age_seconds", {}, gauges.OldestTransactionAgeSeconds);

    out.Metric("quillon_requests_total", "counter", "Protocol requests answered, by command and HTTP status.");
    // The header is written once before the loop, so it appears even while the family has no
    // series. The values come in the order given to Find: command, then status.
    requests_.ForEach([&out](const auto& values, const TCounter& value) {
        out.Sample("quillon_requests_total", {{"command", values[0]}, {"status", values[1]}}, value.Value());
    });
    out.Metric("quillon_request_duration_seconds", "histogram", "Time to answer a protocol request, by command.");
    requestDuration_.ForEach([&out](const auto& values, const THistogram& histogram) {
        // One snapshot supplies all lines of a series, which keeps its buckets and count
        // consistent with each other.
        out.Histogram("quillon_request_duration_seconds", {{"command", values[0]}}, histogram.Snapshot());
    });
    counter("quillon_rows_sent_total", "Rows sent in data answers.", RowsSent);
    counter("quillon_response_bytes_total", "Bytes written to clients (status lines, headers and bodies).",
            ResponseBytes);
    counter("quillon_connections_refused_total", "Connections closed unanswered because of the connection limit.",
            ConnectionsRefused);
    counter("quillon_auth_failures_total", "Requests refused for their credentials.", AuthFailures);
    out.Metric("quillon_statements_cancelled_total", "counter", "Statements cancelled, by reason.");
    cancelled_.ForEach([&out](const auto& values, const TCounter& value) {
        out.Sample("quillon_statements_cancelled_total", {{"reason", values[0]}}, value.Value());
    });
    counter("quillon_firebird_errors_total", "Requests that failed with an error the database reported.",
            FirebirdErrors);
    counter("quillon_remote_databases_expired_total", "Remote databases removed after their idle time.",
            DatabasesExpired);
    counter("quillon_attachments_abandoned_total",
            "Attachments given up because closing them did not end within its deadline.", AttachmentsAbandoned);
    // Copies the text into the result, as the string it refers to ends with the local writer.
    return out.Text();
}

TServerMetrics& Server() {
    // Created at the first call, and the language makes that initialisation thread-safe; later
    // calls return the same object.
    static TServerMetrics metrics;
    return metrics;
}

}  // namespace quillon::metrics
