#include "appserver/ListenerBindings.h"

namespace quillon::appserver {

std::vector<http::TBinding> ListenerBindings(const TProbeOutcome& probe, std::uint16_t httpPort,
                                             bool httpsOn, std::uint16_t httpsPort,
                                             const std::string& listenAddress) {
    if (!listenAddress.empty()) {
        const auto family = listenAddress.find(':') == std::string::npos ? http::TAddressFamily::IPv4
                                                                         : http::TAddressFamily::IPv6;
        std::vector<http::TBinding> bindings{{family, httpPort, listenAddress}};
        if (httpsOn) bindings.push_back({family, httpsPort, listenAddress});
        return bindings;
    }
    const bool probeFailed = probe.Result != 0;
    const bool ip4 = probe.HasIp4 || (!probe.HasIp6 && probeFailed);
    const bool ip6 = probe.HasIp6;

    std::vector<http::TBinding> bindings;
    const auto addFamily = [&](http::TAddressFamily family) {
        bindings.push_back({family, httpPort});
        if (httpsOn) bindings.push_back({family, httpsPort});
    };
    if (ip4) addFamily(http::TAddressFamily::IPv4);
    if (ip6) addFamily(http::TAddressFamily::IPv6);
    return bindings;
}

}  // namespace quillon::appserver
