#pragma once
// Plain HTTP/1.1 over loopback TCP for the load client: one request per connection with
// "Connection: close", the answer read until the server closes, then split into status,
// headers and body (chunked framing removed). No TLS, no keep-alive: the server under test
// serves one request per connection anyway.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::bench {

using THeaders = std::vector<std::pair<std::string, std::string>>;

struct THttpAnswer {
    int Status = 0;
    THeaders Headers;
    std::string Body;
    std::size_t WireBytes = 0;  // everything that arrived, headers and framing included

    // First value of the header, names compared ignoring ASCII case; "" when absent.
    std::string Header(std::string_view name) const;
};

// Sends the request to 127.0.0.1:`port` on a fresh connection; throws std::runtime_error when
// the connection fails or the answer is not a complete HTTP answer.
THttpAnswer Send(std::uint16_t port, std::string_view method, std::string_view path, const THeaders& headers,
                 std::string_view body = {});

}  // namespace quillon::bench
