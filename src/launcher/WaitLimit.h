#pragma once
// How long the launcher stays once the main application has been started.

#include <chrono>

namespace quillon::launcher {

inline constexpr std::chrono::milliseconds kDefaultWaitLimit{600000};

// The environment variable QUILLON_STARTER_WAIT_MS (a positive number of milliseconds) replaces
// the default so that tests of the finished program need not wait ten minutes. Anything else,
// or nothing, gives the default.
std::chrono::milliseconds WaitLimitFromEnvironment();

}  // namespace quillon::launcher
