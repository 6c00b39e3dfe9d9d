#include "http/PeerAddress.h"

#include <boost/asio/ip/address.hpp>

namespace quillon::http {

bool IsLoopbackAddress(std::string_view address) {
    // A zone names an interface of the host that wrote the text, not of ours.
    if (address.find('%') != std::string_view::npos) return false;
    boost::system::error_code error;
    const auto parsed = boost::asio::ip::make_address(address, error);
    if (error) return false;
    // Only the dotted quad: some platforms' parsers also take shorthand such as "127.1", which no
    // socket reports as a peer address.
    if (parsed.is_v4()) return parsed.to_v4().to_string() == address && parsed.to_v4().is_loopback();
    const auto v6 = parsed.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
    return v6.is_loopback();
}

}  // namespace quillon::http
