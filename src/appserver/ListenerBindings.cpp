/*
 * Turns the probe's outcome, or one configured address, into the list of family, port and address
 * for the listener, without touching the network itself.
 */
#include "appserver/ListenerBindings.h"

namespace quillon::appserver {

std::vector<http::TBinding> ListenerBindings(const TProbeOutcome& probe, std::uint16_t httpPort,
                                             bool httpsOn, std::uint16_t httpsPort,
                                             const std::string& listenAddress) {
    if (!listenAddress.empty()) {
        std::vector<http::TBinding> bindings{AddressBinding(listenAddress, httpPort)};
        if (httpsOn) bindings.push_back(AddressBinding(listenAddress, httpsPort));
        return bindings;
    }
    const bool probeFailed = probe.Result != 0;
    // A failed probe with both flags false still gives IPv4 bindings. A successful probe that
    // found neither family gives an empty list.
    const bool ip4 = probe.HasIp4 || (!probe.HasIp6 && probeFailed);
    const bool ip6 = probe.HasIp6;

    std::vector<http::TBinding> bindings;
    // Keeps HTTP ahead of HTTPS within a family; with both families and HTTPS on, this makes four
    // bindings.
    const auto addFamily = [&](http::TAddressFamily family) {
        bindings.push_back({family, httpPort});
        if (httpsOn) bindings.push_back({family, httpsPort});
    };
    if (ip4) addFamily(http::TAddressFamily::IPv4);
    if (ip6) addFamily(http::TAddressFamily::IPv6);
    return bindings;
}

http::TBinding AddressBinding(const std::string& address, std::uint16_t port) {
    const auto family =
        address.find(':') == std::string::npos ? http::TAddressFamily::IPv4 : http::TAddressFamily::IPv6;
    return {family, port, address};
}

}  // namespace quillon::appserver
