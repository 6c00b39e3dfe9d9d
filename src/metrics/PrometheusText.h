#pragma once
// TPrometheusText: writes metrics in the Prometheus text exposition format, version 0.0.4 — one
// "# HELP" and one "# TYPE" line per metric, then its samples, label values and help texts
// escaped as the format asks.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/Histogram.h"

namespace quillon::metrics {

inline constexpr std::string_view kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

using TLabels = std::vector<std::pair<std::string_view, std::string_view>>;

class TPrometheusText {
public:
    // Starts a metric; `type` is "counter", "gauge" or "histogram".
    void Metric(std::string_view name, std::string_view type, std::string_view help);
    void Sample(std::string_view name, const TLabels& labels, std::uint64_t value);
    void Sample(std::string_view name, const TLabels& labels, double value);
    // name_bucket for each bound and +Inf (cumulative), then name_sum and name_count.
    void Histogram(std::string_view name, const TLabels& labels, const THistogramSnapshot& snapshot);

    const std::string& Text() const noexcept { return text_; }

private:
    void SampleStart(std::string_view name, const TLabels& labels, std::string_view extraName = {},
                     std::string_view extraValue = {});

    std::string text_;
};

// A number as the format writes it: shortest round-trip form, "+Inf", "-Inf", "NaN".
std::string FormatValue(double value);

}  // namespace quillon::metrics
