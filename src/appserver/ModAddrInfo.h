#pragma once
// The address-family probe: which of IPv4 and IPv6 the host resolves "localhost" to decides on
// which families the listener binds. The bindings table that follows from the probe's outcome
// is a pure function so every outcome can be checked without the host's resolver.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "common/Exception.h"

namespace quillon::appserver {

// A failed resolver or conversion call, with the call's name as message and its result code.
class EAddrInfoError : public Exception {
public:
    EAddrInfoError(const std::string& message, int code)
        : Exception(message + " (" + std::to_string(code) + ")", "EOSError"), code_(code) {}
    int Code() const noexcept { return code_; }

private:
    int code_;
};

class AddrInfo {
public:
    // Resolves node and service with the hints and sorts the numeric addresses by family.
    // Throws EAddrInfoError "Error getaddrinfo" (code: the EAI_* result) or "Error inet_ntop"
    // (code: errno); on Windows also "Error WSAStartup" (code: its result), and the codes are
    // the socket library's.
    AddrInfo(std::string node_, std::string service_, const addrinfo& hints_);
    virtual ~AddrInfo() = default;

    bool HasIP4() const noexcept { return hasip4_; }
    bool HasIP6() const noexcept { return hasip6_; }
    const std::vector<std::string>& IP4() const noexcept { return ip4; }
    const std::vector<std::string>& IP6() const noexcept { return ip6; }

    // Probes "localhost" for TCP stream addresses: 0 with both flags filled, or the resolver's
    // error code with both flags false. Other errors propagate.
    static int HasIP46(bool& hasip4, bool& HasIp6);

private:
    addrinfo hints;
    std::vector<std::string> ip4;
    std::vector<std::string> ip6;
    bool hasip4_ = false;
    bool hasip6_ = false;
    std::string node;
    std::string service;
};

}  // namespace quillon::appserver
