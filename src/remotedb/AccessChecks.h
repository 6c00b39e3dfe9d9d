#pragma once
// Small decisions about who may do what: credential comparison and the loopback test of a peer.

#include <string_view>

namespace quillon::remotedb {

// Exact comparison whose running time does not depend on where the texts differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept;

// Whether the peer address text names the loopback interface: 127.0.0.0/8, ::1, or an
// IPv4-mapped loopback address (::ffff:127.x.x.x).
bool IsLoopbackAddress(std::string_view address) noexcept;

}  // namespace quillon::remotedb
