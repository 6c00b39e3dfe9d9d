#pragma once
// The value below which a share of the measurements lie (nearest rank), for latency figures.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quillon::bench {

inline double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace quillon::bench
