/*
 * Checks that AddrInfo sorts resolver results into IPv4 and IPv6 lists, turns a resolver failure
 * into an exception with its code, and offers a localhost probe that agrees with a direct lookup.
 * StreamHints supplies the TCP hints for the lookups; with AI_NUMERICHOST the resolver parses the
 * text without a name query.
 */
#include "appserver/ModAddrInfo.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

namespace quillon::appserver {
namespace {

addrinfo StreamHints(int flags = 0) {
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    return hints;
}

TEST(AddrInfo, SortsNumericAddressesByFamily) {
    struct Case {
        const char* node;
        std::vector<std::string> ip4;
        std::vector<std::string> ip6;
    };
    const Case cases[] = {
        {"127.0.0.1", {"127.0.0.1"}, {}},
        {"::1", {}, {"::1"}},
        {"0:0:0:0:0:ffff:7f00:1", {}, {"::ffff:127.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        const AddrInfo info(c.node, "0", StreamHints(AI_NUMERICHOST));
        EXPECT_EQ(info.IP4(), c.ip4);
        EXPECT_EQ(info.IP6(), c.ip6);
        EXPECT_EQ(info.HasIP4(), !c.ip4.empty());
        EXPECT_EQ(info.HasIP6(), !c.ip6.empty());
    }
}

TEST(AddrInfo, ResolverFailureCarriesTheCallAndItsCode) {
    try {
        AddrInfo("not-an-address", "0", StreamHints(AI_NUMERICHOST));
        FAIL() << "no error";
    } catch (const EAddrInfoError& e) {
        EXPECT_EQ(e.Code(), EAI_NONAME);
        EXPECT_EQ(std::string(e.what()).rfind("Error getaddrinfo", 0), 0u) << e.what();
        EXPECT_EQ(e.KindName(), "EOSError");
    }
}

TEST(AddrInfo, LocalhostProbeAgreesWithTheResolver) {
    // The start values are opposite, so a probe that left them untouched would fail on a host with
    // IPv4 alone.
    bool hasIp4 = false;
    bool hasIp6 = true;
    ASSERT_EQ(AddrInfo::HasIP46(hasIp4, hasIp6), 0);

    const AddrInfo direct("localhost", "0", StreamHints());
    EXPECT_EQ(hasIp4, direct.HasIP4());
    EXPECT_EQ(hasIp6, direct.HasIP6());
    // Every host names its loopback "localhost" in at least one family.
    EXPECT_TRUE(hasIp4 || hasIp6);
    for (const auto& address : direct.IP4()) EXPECT_EQ(address.rfind("127.", 0), 0u) << address;
}

}  // namespace
}  // namespace quillon::appserver
