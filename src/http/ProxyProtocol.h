#pragma once
// The client address a trusted proxy hands on: the PROXY protocol's version 2 header, which
// HAProxy's "send-proxy-v2" writes before anything else on the connection, or failing that the
// last entry of "X-Forwarded-For", which the proxy itself appended. Only a peer listed as a
// trusted proxy is asked: from any other peer both are the client's own words.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::http {

// Given the first bytes of a connection (at most 16 are looked at): the whole length of the
// version 2 header they begin, 0 when they begin none, nullopt while too few have arrived to tell.
std::optional<std::size_t> ProxyHeaderLength(std::string_view first);

// The source address of a whole version 2 header; empty for a LOCAL header (the proxy's own
// health check) and for an address family other than IPv4 and IPv6.
std::string ProxySourceAddress(std::string_view header);

// Reads the version 2 header a connection (its socket's native handle) begins with, consuming
// exactly its bytes, and leaves any other first bytes unread. The source address it names, empty
// when the connection begins with no such header (or one without an address); nullopt when the
// connection fails or `deadline` passes first.
std::optional<std::string> ReadProxyHeader(std::uintptr_t socket, std::chrono::steady_clock::time_point deadline);

// The last entry of an "X-Forwarded-For" value when it is an IP address; empty otherwise.
std::string LastForwardedFor(std::string_view value);

// Addresses of trusted proxies, compared as addresses (an IPv4 peer also as ::ffff:a.b.c.d).
class TTrustedProxies {
public:
    // Raises quillon::Exception naming a text that is no IP address.
    explicit TTrustedProxies(const std::vector<std::string>& addresses = {});
    bool Empty() const noexcept { return addresses_.empty(); }
    bool Contains(std::string_view address) const;

private:
    std::vector<std::string> addresses_;  // canonical text
};

}  // namespace quillon::http
