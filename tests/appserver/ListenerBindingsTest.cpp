/*
 * Checks which pairs of address family and port ListenerBindings returns for a probe outcome, an
 * HTTPS switch and an optional listen address. Both tests run a table of cases, and Flatten
 * reduces each result to plain pairs so that one comparison covers content and order. Flatten
 * drops the address, so the second test compares that separately.
 */
#include "appserver/ListenerBindings.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillon::appserver {
namespace {

using http::TAddressFamily;
constexpr auto V4 = TAddressFamily::IPv4;
constexpr auto V6 = TAddressFamily::IPv6;
constexpr int kResolverFailed = -2;

std::vector<std::pair<TAddressFamily, std::uint16_t>> Flatten(
    const std::vector<http::TBinding>& bindings) {
    std::vector<std::pair<TAddressFamily, std::uint16_t>> out;
    for (const auto& b : bindings) out.emplace_back(b.Family, b.Port);
    return out;
}

TEST(ListenerBindings, EveryProbeOutcomeWithAndWithoutHttps) {
    struct Case {
        const char* name;
        TProbeOutcome probe;
        bool httpsOn;
        std::vector<std::pair<TAddressFamily, std::uint16_t>> expected;
    };
    // A failed probe is not the same as one that found nothing: status -2 falls back to IPv4,
    // while status 0 with both flags false gives no binding even with HTTPS on. Bindings are
    // grouped by family, so IPv4 443 comes before IPv6 80.
    const Case cases[] = {
        {"ipv4 only", {0, true, false}, false, {{V4, 80}}},
        {"ipv4 only, https", {0, true, false}, true, {{V4, 80}, {V4, 443}}},
        {"both", {0, true, true}, false, {{V4, 80}, {V6, 80}}},
        {"both, https", {0, true, true}, true, {{V4, 80}, {V4, 443}, {V6, 80}, {V6, 443}}},
        {"ipv6 only", {0, false, true}, false, {{V6, 80}}},
        {"ipv6 only, https", {0, false, true}, true, {{V6, 80}, {V6, 443}}},
        {"neither", {0, false, false}, true, {}},
        {"probe failed", {kResolverFailed, false, false}, false, {{V4, 80}}},
        {"probe failed, https", {kResolverFailed, false, false}, true, {{V4, 80}, {V4, 443}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Flatten(ListenerBindings(c.probe, 80, c.httpsOn, 443)), c.expected);
    }
}

TEST(ListenerBindings, ListenAddressReplacesTheProbedFamilies) {
    // The probe reports both families here, so a one-family result can come only from the address.
    const TProbeOutcome both{0, true, true};
    struct Case {
        const char* address;
        bool httpsOn;
        std::vector<std::pair<TAddressFamily, std::uint16_t>> expected;
    };
    const Case cases[] = {
        {"127.0.0.1", false, {{V4, 80}}},
        {"127.0.0.1", true, {{V4, 80}, {V4, 443}}},
        {"::1", true, {{V6, 80}, {V6, 443}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto bindings = ListenerBindings(both, 80, c.httpsOn, 443, c.address);
        EXPECT_EQ(Flatten(bindings), c.expected);
        for (const auto& b : bindings) EXPECT_EQ(b.Address, c.address);
    }
}

}  // namespace
}  // namespace quillon::appserver
