/*
 * Works out the client address that a proxy passes on, and which peers count as trusted proxies.
 * ReadProxyHeader peeks at the first bytes until ProxyHeaderLength can judge them, then takes
 * exactly the header and lets ProxySourceAddress pick the address out. It has to run before
 * anything else reads the socket, because the header is recognised only as the connection's first
 * bytes. Textual addresses pass through Canonical, both when the trusted list is built and when it
 * is searched, so plain string comparison is enough.
 */
#include "http/ProxyProtocol.h"

#include <boost/asio/ip/address.hpp>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>
#include <thread>

#include "common/Ascii.h"
#include "common/Exception.h"

namespace quillon::http {

namespace {

namespace ip = boost::asio::ip;

// The explicit length keeps the bytes after the embedded NUL, where a view made from the bare
// literal would end.
constexpr std::string_view kSignature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr std::size_t kFixedPart = 16;
constexpr unsigned char kVersion2 = 0x20;
constexpr unsigned char kCommandProxy = 0x01;
constexpr unsigned char kFamilyInet = 0x10;
constexpr unsigned char kFamilyInet6 = 0x20;

// A plain char may be signed, and a byte from 0x80 up would then turn negative in the length
// arithmetic.
unsigned char Byte(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// The canonical text of an address, an IPv4-mapped IPv6 one as its IPv4 form; empty for no address.
std::string Canonical(std::string_view text) {
    boost::system::error_code ec;
    ip::address address = ip::make_address(std::string(ascii::TrimBlanks(text)), ec);
    if (ec) return {};
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address.to_string();
}

#ifdef _WIN32
using TNativeSocket = SOCKET;
int PollReadable(TNativeSocket socket, int ms) {
    WSAPOLLFD entry{socket, POLLRDNORM, 0};
    return ::WSAPoll(&entry, 1, ms);
}
#else
using TNativeSocket = int;
int PollReadable(TNativeSocket socket, int ms) {
    pollfd entry{socket, POLLIN, 0};
    return ::poll(&entry, 1, ms);
}
#endif

// Waits until bytes can be read or `deadline` passes; false then, or when the connection failed.
bool WaitReadable(TNativeSocket socket, std::chrono::steady_clock::time_point deadline) {
    // The cast drops fractions, so less than a millisecond left counts as expired. Checking for a
    // positive value also matters because a negative timeout makes poll wait without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 && PollReadable(socket, static_cast<int>(left.count())) == 1;
}

// Up to `size` bytes, peeked (left in the socket) or taken; -1 when the connection failed.
long Receive(TNativeSocket socket, char* buffer, std::size_t size, bool peek) {
    return static_cast<long>(::recv(socket, buffer, static_cast<int>(size), peek ? MSG_PEEK : 0));
}

}  // namespace

std::optional<std::string> ReadProxyHeader(std::uintptr_t handle, std::chrono::steady_clock::time_point deadline) {
    const auto socket = static_cast<TNativeSocket>(handle);
    std::array<char, kFixedPart> first;
    std::optional<std::size_t> length;
    for (;;) {
        if (!WaitReadable(socket, deadline)) return std::nullopt;
        // Peeking leaves the bytes in place, so a connection that begins with something else loses
        // nothing.
        const long n = Receive(socket, first.data(), first.size(), true);
        // Zero means that the peer closed its side before enough bytes came to decide.
        if (n <= 0) return std::nullopt;
        length = ProxyHeaderLength({first.data(), static_cast<std::size_t>(n)});
        if (length) break;
        // The start of a header has come and its rest has not: wait for it without spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (*length == 0) return std::string();
    std::string header(*length, '\0');
    // A header may arrive in pieces. Each read asks only for what is still missing, so bytes
    // following the header stay in the socket.
    for (std::size_t taken = 0; taken < header.size();) {
        if (!WaitReadable(socket, deadline)) return std::nullopt;
        const long n = Receive(socket, header.data() + taken, header.size() - taken, false);
        if (n <= 0) return std::nullopt;
        taken += static_cast<std::size_t>(n);
    }
    return ProxySourceAddress(header);
}

std::optional<std::size_t> ProxyHeaderLength(std::string_view first) {
    // Compares only what has arrived: "GET" differs at once and gives 0, while a lone "\r\n" still
    // matches and has to wait for more.
    const std::size_t known = std::min(first.size(), kSignature.size());
    if (first.substr(0, known) != kSignature.substr(0, known)) return 0;
    if (first.size() < kFixedPart) return std::nullopt;
    if ((Byte(first, 12) & 0xF0) != kVersion2) return 0;
    // The length is big-endian and excludes the fixed part: bytes 0x00 0x0C mean 12, so the whole
    // header is 28 bytes. Two bytes cap the total at 16 + 65535.
    return kFixedPart + (static_cast<std::size_t>(Byte(first, 14)) << 8 | Byte(first, 15));
}

std::string ProxySourceAddress(std::string_view header) {
    if (header.size() < kFixedPart || (Byte(header, 12) & 0x0F) != kCommandProxy) return {};
    const std::string_view addresses = header.substr(kFixedPart);
    const unsigned char family = Byte(header, 13) & 0xF0;
    // Two 4-byte addresses and two 2-byte ports make 12 bytes, the source address first. More may
    // follow, hence no test for equality.
    if (family == kFamilyInet && addresses.size() >= 12) {
        ip::address_v4::bytes_type bytes;
        std::copy_n(addresses.begin(), bytes.size(), bytes.begin());
        return ip::address_v4(bytes).to_string();
    }
    // Here it is two 16-byte addresses and two ports, 36 bytes. Canonical turns an IPv4-mapped
    // source into its IPv4 form.
    if (family == kFamilyInet6 && addresses.size() >= 36) {
        ip::address_v6::bytes_type bytes;
        std::copy_n(addresses.begin(), bytes.size(), bytes.begin());
        return Canonical(ip::address_v6(bytes).to_string());
    }
    return {};
}

std::string LastForwardedFor(std::string_view value) {
    const auto comma = value.rfind(',');
    return Canonical(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

TTrustedProxies::TTrustedProxies(const std::vector<std::string>& addresses) {
    for (const auto& text : addresses) {
        std::string address = Canonical(text);
        if (address.empty()) throw Exception("TrustedProxies: \"" + text + "\" is no IP address");
        addresses_.push_back(std::move(address));
    }
}

bool TTrustedProxies::Contains(std::string_view address) const {
    if (addresses_.empty()) return false;
    const std::string canonical = Canonical(address);
    // Text that does not parse matches no entry.
    return !canonical.empty() && std::find(addresses_.begin(), addresses_.end(), canonical) != addresses_.end();
}

}  // namespace quillon::http
