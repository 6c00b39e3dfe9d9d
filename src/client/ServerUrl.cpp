/*
 * Takes a server URL apart into scheme, host and port, raising EConnectionError for what it
 * refuses, and writes host and port back for the Host header.
 */
#include "client/ServerUrl.h"

#include <charconv>

#include "client/ClientError.h"

namespace quillon::client {

namespace {

[[noreturn]] void Refuse(std::string_view url, const std::string& why) {
    throw EConnectionError("invalid server URL '" + std::string(url) + "': " + why);
}

}  // namespace

TServerUrl TServerUrl::Parse(std::string_view url) {
    TServerUrl result;
    std::string_view rest = url;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
        result.Tls = true;
    } else {
        Refuse(url, "it must begin with http:// or https://");
    }
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        if (rest.substr(slash) != "/") Refuse(url, "a path is not allowed");
        rest = rest.substr(0, slash);
    }
    std::string_view portText;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) Refuse(url, "missing ']'");
        // The brackets are not stored, so "[::1]" gives the host "::1"; HostHeader puts them back.
        result.Host = std::string(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) Refuse(url, "unexpected text after ']'");
        if (!after.empty()) portText = after.substr(1);
    } else {
        const auto colon = rest.rfind(':');
        result.Host = std::string(rest.substr(0, colon));
        if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    }
    if (result.Host.empty()) Refuse(url, "no host");
    result.Port = result.Tls ? 443 : 80;
    if (!portText.empty()) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The end check refuses trailing text such as "80x". The number is parsed as unsigned,
        // wider than the stored 16 bits, so 70000 is caught here instead of being cut down by the
        // cast.
        if (error != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535)
            Refuse(url, "the port must be a number from 1 to 65535");
        result.Port = static_cast<std::uint16_t>(port);
    }
    return result;
}

std::string TServerUrl::HostHeader() const {
    const bool ipv6 = Host.find(':') != std::string::npos;
    return (ipv6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

}  // namespace quillon::client
