/*
 * Checks IsLoopbackAddress against a table of address texts, covering IPv4, IPv6, IPv4-mapped IPv6
 * and malformed input.
 */
#include "http/PeerAddress.h"

#include <gtest/gtest.h>

#include <utility>

namespace quillon::http {
namespace {

TEST(PeerAddress, LoopbackAddresses) {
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

}  // namespace
}  // namespace quillon::http
