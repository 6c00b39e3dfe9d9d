/*
 * Drives the failure log with made-up time points, so minutes pass without any waiting, and
 * compares the lines it hands to a callback. The cases cover one entry per address and minute, the
 * cap on entries with its summary, and the return value that asks for a delay. Time moves only
 * through the argument of Failed, so each test passes its times in rising order for an address.
 */
#include "http/AuthFailureLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::http {
namespace {

using namespace std::chrono_literals;
using TClock = TAuthFailureLog::TClock;

class AuthFailureLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.SetLog([this](const std::string& line) { lines_.push_back(line); });
    }
    TAuthFailureLog log_;
    std::vector<std::string> lines_;
    TClock::time_point t0_ = TClock::now();
};

TEST_F(AuthFailureLogTest, OneEntryPerAddressAndMinuteWithTheCount) {
    log_.Failed("10.0.0.1", t0_);
    log_.Failed("10.0.0.2", t0_ + 1s);
    for (int i = 0; i < 5; ++i) log_.Failed("10.0.0.1", t0_ + 2s + i * 1s);
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], "Basic authentication failed for client 10.0.0.1: 1 failure");
    EXPECT_EQ(lines_[1], "Basic authentication failed for client 10.0.0.2: 1 failure");
    // The first failure was counted in its own entry. The five at 2 s to 6 s wrote nothing, and
    // with this one at 61 s they make 6.
    log_.Failed("10.0.0.1", t0_ + 61s);
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[2], "Basic authentication failed for client 10.0.0.1: 6 failures since the last entry");
}

TEST_F(AuthFailureLogTest, FailuresOfAnAddressThatWentQuietAreStillLogged) {
    log_.Failed("10.0.0.1", t0_);
    log_.Failed("10.0.0.1", t0_ + 1s);
    log_.Failed("10.0.0.1", t0_ + 2s);
    // A different address, long after the minute is over, brings out the two unreported failures
    // of the first one. Its own entry makes the third line.
    log_.Failed("10.0.0.9", t0_ + 200s);
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[1], "Basic authentication failed for client 10.0.0.1: 2 failures since the last entry");
}

TEST_F(AuthFailureLogTest, MoreThanTenFailuresWithinTenSecondsDelayThatAddressOnly) {
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(log_.Failed("10.0.0.1", t0_ + i * 500ms)) << i;
    // Ten failures at 0 s to 4.5 s pass, the eleventh at 5 s is the first to return true.
    EXPECT_TRUE(log_.Failed("10.0.0.1", t0_ + 5s));
    EXPECT_FALSE(log_.Failed("10.0.0.2", t0_ + 5s));
    // Spread over more than ten seconds, the same number is no burst.
    for (int i = 0; i < 11; ++i) EXPECT_FALSE(log_.Failed("10.0.0.3", t0_ + i * 1100ms)) << i;
}

TEST_F(AuthFailureLogTest, ManyAddressesWriteTenEntriesAMinuteAndThenOneSummary) {
    // All 5000 addresses differ and the last comes at 49.99 s, so everything falls into one
    // minute: 10 entries, 4990 left for the summary.
    for (int i = 0; i < 5000; ++i) log_.Failed("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), t0_ + i * 10ms);
    ASSERT_EQ(lines_.size(), 10u);
    EXPECT_EQ(lines_[9], "Basic authentication failed for client 127.0.0.9: 1 failure");
    // The next minute: the summary of the one before, then entries again (the quiet addresses of
    // the first minute are forgotten, and counted, on the way).
    log_.Failed("10.0.0.1", t0_ + 200s);
    ASSERT_GE(lines_.size(), 12u);
    EXPECT_EQ(lines_[10], "Basic authentication failed 4990 more times for 4990 client addresses without an entry "
                          "of their own (at most 10 entries a minute)");
    EXPECT_EQ(lines_.back(), "Basic authentication failed for client 10.0.0.1: 1 failure");
}

TEST_F(AuthFailureLogTest, TheLastSummaryIsWrittenWhenTheLogEnds) {
    std::vector<std::string> lines;
    {
        // The inner scope ends the log while the outer vector still lives, so the closing summary
        // has somewhere to go.
        TAuthFailureLog log;
        log.SetLog([&lines](const std::string& line) { lines.push_back(line); });
        for (int i = 0; i < 12; ++i) log.Failed("10.0.1." + std::to_string(i), t0_);
        EXPECT_EQ(lines.size(), 10u);
    }
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[10], "Basic authentication failed 2 more times for 2 client addresses without an entry of their own "
                         "(at most 10 entries a minute)");
}

}  // namespace
}  // namespace quillon::http
