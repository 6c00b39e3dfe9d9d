#pragma once
// What the HTTP layer can tell about a request's peer from its address text.

#include <string_view>

namespace quillon::http {

// Whether the peer address text names the loopback interface: 127.0.0.0/8, ::1, or an
// IPv4-mapped loopback address (::ffff:127.x.x.x). Text that is no plain IP address (a host
// name, an address with a zone) is not.
bool IsLoopbackAddress(std::string_view address);

}  // namespace quillon::http
