/*
 * Checks that a positive number in QUILLON_STARTER_WAIT_MS replaces the default limit of 600000
 * ms, and that the other texts tried leave it in place.
 */
#include "launcher/WaitLimit.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace quillon::launcher::test {
namespace {

using std::chrono::milliseconds;

TEST(WaitLimit, EnvironmentOverridesOnlyWithAPositiveNumber) {
    unsetenv("QUILLON_STARTER_WAIT_MS");
    EXPECT_EQ(WaitLimitFromEnvironment(), milliseconds(600000));

    // The whole text must be a number, so "12ms" does not count as 12; the last one, with its
    // twenty digits, exceeds 64 bits.
    const std::pair<const char*, milliseconds> cases[] = {
        {"250", milliseconds(250)},   {"1", milliseconds(1)},  {"0", kDefaultWaitLimit},
        {"-5", kDefaultWaitLimit},    {"", kDefaultWaitLimit}, {"12ms", kDefaultWaitLimit},
        {" 12", kDefaultWaitLimit},   {"99999999999999999999", kDefaultWaitLimit},
    };
    for (const auto& [text, expected] : cases) {
        setenv("QUILLON_STARTER_WAIT_MS", text, 1);
        EXPECT_EQ(WaitLimitFromEnvironment(), expected) << '"' << text << '"';
    }
    unsetenv("QUILLON_STARTER_WAIT_MS");
}

}  // namespace
}  // namespace quillon::launcher::test
