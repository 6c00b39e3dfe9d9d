/*
 * Checks two helpers by table and by example: one decides whether an address text means the local
 * machine, the other compares two strings exactly.
 */
#include "remotedb/AccessChecks.h"

#include <gtest/gtest.h>

namespace quillon::remotedb {
namespace {

TEST(AccessChecksTest, LoopbackAddresses) {
    // An IPv4 address inside IPv6 counts with the ffff prefix, also in hex, where 7f00:1 is
    // 127.0.0.1. The same address without the prefix does not, nor do names, zone suffixes or
    // malformed text.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},        {"127.255.3.4", true},       {"::1", true},
        {"0:0:0:0:0:0:0:1", true},  {"::ffff:127.0.0.1", true},  {"::FFFF:127.9.9.9", true},
        {"0:0:0:0:0:ffff:7f00:1", true},
        {"", false},                {"10.0.0.5", false},         {"128.0.0.1", false},
        {"::", false},              {"::2", false},              {"1::1", false},
        {"::ffff:10.0.0.1", false}, {"::127.0.0.1", false},      {"fe80::1", false},
        {"127.0.0", false},         {"127.0.0.1.5", false},      {"127.0.0.256", false},
        {"localhost", false},       {"::1%lo", false},           {":::1", false},
        {"1:2:3:4:5:6:7:8:9", false}, {"127.0.0.01x", false},
    };
    for (const auto& [address, loopback] : cases) EXPECT_EQ(IsLoopbackAddress(address), loopback) << address;
}

TEST(AccessChecksTest, ConstantTimeEqualsIsExact) {
    EXPECT_TRUE(ConstantTimeEquals("", ""));
    EXPECT_TRUE(ConstantTimeEquals("pa:ss", "pa:ss"));
    EXPECT_FALSE(ConstantTimeEquals("pa:ss", "Pa:ss"));
    EXPECT_FALSE(ConstantTimeEquals("pass", "pass "));
    EXPECT_FALSE(ConstantTimeEquals("", "x"));
    // The explicit length 2 keeps the zero byte, so a comparison that stopped at it would wrongly
    // find the two equal.
    EXPECT_FALSE(ConstantTimeEquals(std::string_view("a\0", 2), "a"));
}

}  // namespace
}  // namespace quillon::remotedb
