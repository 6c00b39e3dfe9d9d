/*
 * Judges a request by its "Origin" and "Host" headers against configured values. Configured and
 * received origins go through the same NormalisedOrigin, so the policy can compare them as exact
 * strings; hosts are reduced to a lower-case name or address first.
 */
#include "http/RequestSource.h"

#include <algorithm>

#include "common/Ascii.h"
#include "http/PeerAddress.h"

namespace quillon::http {

namespace {

std::string NormalisedOrigin(std::string_view origin) {
    std::string text = ascii::ToLower(ascii::TrimBlanks(origin));
    // A lone "/" is kept, so this step does not turn it into an empty origin.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The host of a "Host" value without its port: "[::1]:8080" is "::1", "a.b:80" is "a.b".
std::string_view HostPart(std::string_view host) {
    if (host.starts_with('[')) {
        const auto end = host.find(']');
        return end == std::string_view::npos ? host : host.substr(1, end - 1);
    }
    const auto colon = host.find(':');
    // More than one colon: an IPv6 address without brackets, which has no port.
    if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos)
        return host.substr(0, colon);
    return host;
}

bool IsLocalhostName(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    // The dot in the suffix matters: "app.localhost" passes, "mylocalhost" does not.
    return name == "localhost" || name.ends_with(".localhost");
}

}  // namespace

std::vector<std::string> ParseOriginList(std::string_view text) {
    std::vector<std::string> origins = ascii::SplitList(text);
    for (auto& origin : origins) origin = NormalisedOrigin(origin);
    return origins;
}

bool TRequestSourcePolicy::OriginAllowed(const TWebRequest& request) const {
    if (!request.HasHeader("origin")) return true;
    const std::string origin = NormalisedOrigin(request.Header("origin"));
    // With an empty list, a request that carries an "Origin" is refused.
    return std::find(allowedOrigins_.begin(), allowedOrigins_.end(), origin) != allowedOrigins_.end();
}

bool TRequestSourcePolicy::HostAllowedForAdministration(const TWebRequest& request) const {
    if (!request.HasHeader("host")) return true;
    const std::string host = ascii::ToLower(HostPart(ascii::TrimBlanks(request.Header("host"))));
    // The test for an empty setting keeps an empty "Host" value from matching a server that has no
    // configured address.
    return IsLocalhostName(host) || IsLoopbackAddress(host) ||
           (!serverAddress_.empty() && host == ascii::ToLower(serverAddress_));
}

}  // namespace quillon::http
