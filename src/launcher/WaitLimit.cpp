/*
 * Reads the wait limit in milliseconds from an environment variable, falling back to the default.
 */
#include "launcher/WaitLimit.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace quillon::launcher {

std::chrono::milliseconds WaitLimitFromEnvironment() {
    const char* value = std::getenv("QUILLON_STARTER_WAIT_MS");
    if (value == nullptr) return kDefaultWaitLimit;
    const std::string_view text(value);
    std::int64_t ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // The whole text must be a positive number: "250" gives 250 ms, while "250ms", "+250" and "0"
    // give the default.
    if (error != std::errc() || end != text.data() + text.size() || ms <= 0) return kDefaultWaitLimit;
    return std::chrono::milliseconds(ms);
}

}  // namespace quillon::launcher
