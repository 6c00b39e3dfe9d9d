#include "appserver/ModAddrInfo.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cerrno>
#include <memory>

namespace quillon::appserver {

namespace {

struct TAddrInfoFree {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

#ifdef _WIN32
int LastSocketError() { return WSAGetLastError(); }

// The socket library, started (version 2.2) for the lifetime of one lookup.
class TSocketLibrary {
public:
    TSocketLibrary() {
        WSADATA data;
        const int rc = WSAStartup(MAKEWORD(2, 2), &data);
        if (rc != 0) throw EAddrInfoError("Error WSAStartup", rc);
    }
    ~TSocketLibrary() { WSACleanup(); }
    TSocketLibrary(const TSocketLibrary&) = delete;
    TSocketLibrary& operator=(const TSocketLibrary&) = delete;
};
#else
int LastSocketError() { return errno; }

// Nothing to start outside Windows.
struct TSocketLibrary {};
#endif

// Numeric text form of one address; the buffer is as large as the longest IPv6 text.
std::string AddressText(int family, const void* address) {
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(family, address, text, sizeof text) == nullptr)
        throw EAddrInfoError("Error inet_ntop", LastSocketError());
    return text;
}

}  // namespace

AddrInfo::AddrInfo(std::string node_, std::string service_, const addrinfo& hints_)
    : hints(hints_), node(std::move(node_)), service(std::move(service_)) {
    // Only the fields that steer a lookup are taken over; the list links of a caller's record
    // mean nothing here.
    hints.ai_addrlen = 0;
    hints.ai_addr = nullptr;
    hints.ai_canonname = nullptr;
    hints.ai_next = nullptr;

    [[maybe_unused]] const TSocketLibrary sockets;
    addrinfo* raw = nullptr;
    const int rc = getaddrinfo(node.c_str(), service.c_str(), &hints, &raw);
    if (rc != 0) throw EAddrInfoError("Error getaddrinfo", rc);
    const std::unique_ptr<addrinfo, TAddrInfoFree> list(raw);

    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            ip4.push_back(AddressText(AF_INET, &sa->sin_addr));
        } else if (entry->ai_family == AF_INET6) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            ip6.push_back(AddressText(AF_INET6, &sa->sin6_addr));
        }
    }
    hasip4_ = !ip4.empty();
    hasip6_ = !ip6.empty();
}

int AddrInfo::HasIP46(bool& hasip4, bool& HasIp6) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    try {
        const AddrInfo probe("localhost", "0", hints);
        hasip4 = probe.HasIP4();
        HasIp6 = probe.HasIP6();
        return 0;
    } catch (const EAddrInfoError& e) {
        hasip4 = false;
        HasIp6 = false;
        return e.Code();
    }
}

}  // namespace quillon::appserver
