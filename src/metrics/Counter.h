#pragma once
// TCounter: a monotonic count that any thread may add to without a lock.

#include <atomic>
#include <cstdint>

namespace quillon::metrics {

class TCounter {
public:
    void Add(std::uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

}  // namespace quillon::metrics
