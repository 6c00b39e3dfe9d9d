#pragma once
// THistogram: durations counted into fixed buckets without a lock. The bounds suit request
// durations, from 5 ms to 10 s; every observation also counts towards +Inf and the sum.
//
// A scrape that runs while observations arrive may see a bucket count and the sum from slightly
// different moments; each value on its own is exact.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace quillon::metrics {

struct THistogramSnapshot {
    static constexpr std::array<double, 11> kBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

    std::array<std::uint64_t, kBounds.size()> Cumulative{};  // observations <= each bound
    std::uint64_t Count = 0;                                 // every observation (+Inf)
    double SumSeconds = 0;
};

class THistogram {
public:
    void Observe(std::chrono::nanoseconds duration) noexcept;
    THistogramSnapshot Snapshot() const noexcept;

private:
    // Per bucket, not cumulative: an observation touches one bucket only.
    std::array<std::atomic<std::uint64_t>, THistogramSnapshot::kBounds.size()> buckets_{};
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> sumNanoseconds_{0};
};

}  // namespace quillon::metrics
