#pragma once
// Where a request comes from, as far as a browser can be made to send it. A desktop client sends
// no "Origin"; a browser sends one with every cross-site POST, so a page open on the server's own
// machine could otherwise run SQL on a server without credentials. And a name that a rebinding DNS
// points at 127.0.0.1 reaches the loopback-only administration API under a "Host" of its own.
//
//     TRequestSourcePolicy policy;
//     policy.SetAllowedOrigins(ParseOriginList("https://app.example.com, http://localhost:3000"));
//     policy.OriginAllowed(request);          // no Origin, or a listed one
//     policy.HostAllowedForAdministration(request);  // a loopback name or address, or the server's own

#include <string>
#include <string_view>
#include <vector>

#include "http/WebRequest.h"

namespace quillon::http {

// The origins of a setting: separated by commas or blanks, compared ignoring case, a trailing "/"
// dropped ("https://app.example.com/" is "https://app.example.com").
std::vector<std::string> ParseOriginList(std::string_view text);

class TRequestSourcePolicy {
public:
    void SetAllowedOrigins(std::vector<std::string> origins) { allowedOrigins_ = std::move(origins); }
    // The address the server is configured to listen on (empty: none in particular).
    void SetServerAddress(std::string address) { serverAddress_ = std::move(address); }

    // True without an "Origin" header, or with one of the allowed origins.
    bool OriginAllowed(const TWebRequest& request) const;
    // True without a "Host" header, or for a host (its port aside) that is "localhost" or a name
    // under it, a loopback address, or the server's configured address.
    bool HostAllowedForAdministration(const TWebRequest& request) const;

private:
    std::vector<std::string> allowedOrigins_;
    std::string serverAddress_;
};

}  // namespace quillon::http
