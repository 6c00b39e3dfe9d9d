#pragma once
// TLabeledFamily: the series of one metric by their label values (a counter per command and
// status, say), created on first use and kept for the life of the family.
//
// Threads: Find and ForEach take no lock. The series live in a fixed table probed from the hash
// of their label values; a thread that creates a series claims its slot with one compare-and-swap,
// and a thread looking for the same values meanwhile waits the few instructions until the values
// are written. The table has room for kCapacity series: callers keep label values to small fixed
// sets, and Find answers nothing once the table is full.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace quillon::metrics {

template <class TSeries, std::size_t LabelCount>
class TLabeledFamily {
public:
    static constexpr std::size_t kCapacity = 512;
    using TValues = std::array<std::string_view, LabelCount>;
    using TVisit = std::function<void(const std::array<std::string, LabelCount>& values, const TSeries& series)>;

    // The series with these label values; nullptr when the table is full.
    TSeries* Find(const TValues& values) noexcept {
        const std::size_t start = Hash(values) % kCapacity;
        for (std::size_t probe = 0; probe < kCapacity; ++probe) {
            TSlot& slot = slots_[(start + probe) % kCapacity];
            int state = slot.State.load(std::memory_order_acquire);
            if (state == kEmpty && slot.State.compare_exchange_strong(state, kWriting, std::memory_order_acq_rel)) {
                try {
                    for (std::size_t i = 0; i < LabelCount; ++i) slot.Values[i] = values[i];
                } catch (...) {
                    // Out of memory: the slot stays claimed with whatever it holds, and is skipped.
                    slot.State.store(kBroken, std::memory_order_release);
                    return nullptr;
                }
                slot.State.store(kReady, std::memory_order_release);
                return &slot.Series;
            }
            while (state == kWriting) {
                std::this_thread::yield();
                state = slot.State.load(std::memory_order_acquire);
            }
            if (state == kReady && Equal(slot.Values, values)) return &slot.Series;
        }
        return nullptr;
    }

    // Visits every series, in no particular order.
    void ForEach(const TVisit& visit) const {
        for (const TSlot& slot : slots_)
            if (slot.State.load(std::memory_order_acquire) == kReady) visit(slot.Values, slot.Series);
    }

private:
    enum : int { kEmpty, kWriting, kReady, kBroken };

    struct TSlot {
        std::atomic<int> State{kEmpty};
        std::array<std::string, LabelCount> Values;
        TSeries Series;
    };

    static std::size_t Hash(const TValues& values) noexcept {
        std::size_t hash = 0;
        for (const auto& value : values) hash = hash * 31 + std::hash<std::string_view>{}(value);
        return hash;
    }
    static bool Equal(const std::array<std::string, LabelCount>& stored, const TValues& values) noexcept {
        for (std::size_t i = 0; i < LabelCount; ++i)
            if (stored[i] != values[i]) return false;
        return true;
    }

    std::array<TSlot, kCapacity> slots_;
};

}  // namespace quillon::metrics
