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
    log_.Failed("10.0.0.1", t0_ + 61s);
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[2], "Basic authentication failed for client 10.0.0.1: 6 failures since the last entry");
}

TEST_F(AuthFailureLogTest, FailuresOfAnAddressThatWentQuietAreStillLogged) {
    log_.Failed("10.0.0.1", t0_);
    log_.Failed("10.0.0.1", t0_ + 1s);
    log_.Failed("10.0.0.1", t0_ + 2s);
    log_.Failed("10.0.0.9", t0_ + 200s);
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[1], "Basic authentication failed for client 10.0.0.1: 2 failures since the last entry");
}

TEST_F(AuthFailureLogTest, MoreThanTenFailuresWithinTenSecondsDelayThatAddressOnly) {
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(log_.Failed("10.0.0.1", t0_ + i * 500ms)) << i;
    EXPECT_TRUE(log_.Failed("10.0.0.1", t0_ + 5s));
    EXPECT_FALSE(log_.Failed("10.0.0.2", t0_ + 5s));
    // Spread over more than ten seconds, the same number is no burst.
    for (int i = 0; i < 11; ++i) EXPECT_FALSE(log_.Failed("10.0.0.3", t0_ + i * 1100ms)) << i;
}

}  // namespace
}  // namespace quillon::http
