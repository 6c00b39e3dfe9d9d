#pragma once
// Which listener bindings the service adds, from the outcome of the address-family probe.

#include <cstdint>
#include <string>
#include <vector>

#include "http/HttpServer.h"

namespace quillon::appserver {

// What AddrInfo::HasIP46 reported: its result (0 = success) and the two flags.
struct TProbeOutcome {
    int Result = 0;
    bool HasIp4 = false;
    bool HasIp6 = false;
};

// IPv4 bindings when IPv4 was found, or when the probe failed (a host that cannot tell is
// assumed to have IPv4); IPv6 bindings when IPv6 was found. Order: IPv4 HTTP, IPv4 HTTPS,
// IPv6 HTTP, IPv6 HTTPS; the HTTPS ones only when `httpsOn`. A non-empty `listenAddress` replaces
// the probe: HTTP and HTTPS on that one address only.
std::vector<http::TBinding> ListenerBindings(const TProbeOutcome& probe, std::uint16_t httpPort,
                                             bool httpsOn, std::uint16_t httpsPort,
                                             const std::string& listenAddress = "");

// A binding on one IP address (IPv6 when it holds a ':', else IPv4).
http::TBinding AddressBinding(const std::string& address, std::uint16_t port);

}  // namespace quillon::appserver
