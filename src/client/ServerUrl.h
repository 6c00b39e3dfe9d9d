#pragma once
// The address of a server as users write it: http://host:port or https://host:port, where host
// is a name, an IPv4 address or an IPv6 address in brackets. The port defaults to 80 or 443;
// a path other than "/" is refused, since the protocol's routes start at the root.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::client {

struct TServerUrl {
    bool Tls = false;
    std::string Host;  // without brackets
    std::uint16_t Port = 0;

    // Raises EConnectionError with the reason for anything else.
    static TServerUrl Parse(std::string_view url);
    // The value of the "host" request header.
    std::string HostHeader() const;
};

}  // namespace quillon::client
