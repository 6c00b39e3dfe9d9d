/*
 * Sorts durations into buckets with relaxed atomic additions and sums the buckets up when a
 * snapshot is taken.
 */
#include "metrics/Histogram.h"

#include <algorithm>

namespace quillon::metrics {

void THistogram::Observe(std::chrono::nanoseconds duration) noexcept {
    // A negative duration counts as zero, which also keeps the unsigned sum from wrapping.
    const auto nanoseconds = std::max<std::chrono::nanoseconds::rep>(duration.count(), 0);
    const double seconds = static_cast<double>(nanoseconds) / 1e9;
    const auto& bounds = THistogramSnapshot::kBounds;
    // Finds the first bound not below the value, so bounds are inclusive: 5 ms lands in bucket 0,
    // 30 ms in bucket 3 (0.05), and 12 s gives index 11, which has no bucket.
    const auto bucket = std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin();
    if (bucket < static_cast<std::ptrdiff_t>(bounds.size()))
        buckets_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
    sumNanoseconds_.fetch_add(static_cast<std::uint64_t>(nanoseconds), std::memory_order_relaxed);
}

THistogramSnapshot THistogram::Snapshot() const noexcept {
    THistogramSnapshot snapshot;
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        // Bucket counts 2, 0, 3 become 2, 2, 5.
        running += buckets_[i].load(std::memory_order_relaxed);
        snapshot.Cumulative[i] = running;
    }
    // Read last, so +Inf is never below the last bucket.
    snapshot.Count = std::max(running, count_.load(std::memory_order_relaxed));
    snapshot.SumSeconds = static_cast<double>(sumNanoseconds_.load(std::memory_order_relaxed)) / 1e9;
    return snapshot;
}

}  // namespace quillon::metrics
