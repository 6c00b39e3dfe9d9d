// The client address behind a trusted proxy, over real loopback sockets: a PROXY protocol
// version 2 header before the request, or the last "X-Forwarded-For" entry; from a peer that is not
// trusted, neither is believed.
#include <gtest/gtest.h>

#include <string>

#include "TestServer.h"
#include "common/Exception.h"
#include "http/ProxyProtocol.h"

namespace quillon::http {
namespace {

using quillon::testing::TestConnection;

// A version 2 PROXY header for TCP over IPv4 from `source`:`port` to 127.0.0.1:8080.
std::string ProxyHeaderV4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, bool local = false) {
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header += static_cast<char>(local ? 0x20 : 0x21);  // version 2, LOCAL or PROXY
    header += static_cast<char>(0x11);                 // IPv4, stream
    header += std::string("\x00\x0C", 2);              // 12 bytes of addresses
    header += {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
    header += std::string("\x7F\x00\x00\x01", 4);
    header += std::string("\xC3\x50\x1F\x90", 4);  // ports 50000 and 8080
    return header;
}

TEST(ProxyProtocol, TheClientIsWhatATrustedProxySaysAndOnlyThat) {
    testing::TTestServer server([](TWebContext& context) {
        context.Response().SetStatusCode(200);
        context.Response().Body().Write(context.Request().RemoteAddress());
    });
    const std::uint16_t port = server.Start();
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
    const struct {
        const char* name;
        bool trusted;
        std::string raw;
        const char* client;
    } cases[] = {
        {"PROXY header", true, ProxyHeaderV4(203, 0, 113, 7) + request + "\r\n", "203.0.113.7"},
        {"PROXY header wins over the forwarded entry", true,
         ProxyHeaderV4(203, 0, 113, 7) + request + "X-Forwarded-For: 198.51.100.1\r\n\r\n", "203.0.113.7"},
        {"LOCAL header (a health check): the forwarded entry, else the peer", true,
         ProxyHeaderV4(0, 0, 0, 0, true) + request + "\r\n", "127.0.0.1"},
        {"last forwarded entry", true, request + "X-Forwarded-For: 10.9.9.9, 198.51.100.1\r\n\r\n", "198.51.100.1"},
        {"forwarded entry that is no address", true, request + "X-Forwarded-For: 10.9.9.9, unknown\r\n\r\n",
         "127.0.0.1"},
        {"untrusted peer's forwarded entry", false, request + "X-Forwarded-For: 198.51.100.1\r\n\r\n", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.server.SetTrustedProxies(c.trusted ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{});
        TestConnection connection("127.0.0.1", port);
        ASSERT_TRUE(connection.Write(c.raw));
        const std::string answer = connection.ReadAll();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.client);
    }
    // A PROXY header from a peer that is not trusted is no HTTP: refused.
    server.server.SetTrustedProxies({});
    TestConnection connection("127.0.0.1", port);
    ASSERT_TRUE(connection.Write(ProxyHeaderV4(203, 0, 113, 7) + request + "\r\n"));
    EXPECT_TRUE(connection.ReadAll().starts_with("HTTP/1.1 400")) ;
}

TEST(ProxyProtocol, HeadersAndSettingsAreReadExactly) {
    const std::string header = ProxyHeaderV4(10, 1, 2, 3);
    EXPECT_EQ(ProxyHeaderLength(header), 28u);
    EXPECT_EQ(ProxyHeaderLength(header.substr(0, 5)), std::nullopt);  // too few to tell
    EXPECT_EQ(ProxyHeaderLength("GET / HTTP/1.1\r\n"), 0u);
    EXPECT_EQ(ProxyHeaderLength("PROXY TCP4 1.2.3.4"), 0u);
    EXPECT_EQ(ProxySourceAddress(header), "10.1.2.3");
    EXPECT_EQ(LastForwardedFor(" 2001:db8::1 "), "2001:db8::1");
    EXPECT_TRUE(TTrustedProxies({"::ffff:127.0.0.1"}).Contains("127.0.0.1"));
    EXPECT_THROW(TTrustedProxies({"proxy.example"}), Exception);
}

}  // namespace
}  // namespace quillon::http
