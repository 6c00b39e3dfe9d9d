#pragma once
// Ports for servers under test whose port must be written into a configuration file before they
// start: the system picks a free one, which the holder keeps bound (and listening) until released.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace quillon::testing {

// A socket listening on a port the system picks, on `host` (an IPv4 address in host byte order:
// INADDR_ANY, INADDR_LOOPBACK); the port goes to `port`.
inline int ListeningSocket(int backlog, std::uint16_t& port, in_addr_t host = INADDR_ANY) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot reserve a port");
    }
    port = ntohs(address.sin_port);
    return fd;
}

class TPortHolder {
public:
    TPortHolder() { fd_ = ListeningSocket(1, port_); }
    ~TPortHolder() { Release(); }
    TPortHolder(const TPortHolder&) = delete;
    TPortHolder& operator=(const TPortHolder&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    void Release() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port that was free a moment ago (another process may still take it before the server does;
// the system hands out ports in a way that makes that rare).
inline std::uint16_t FreePort() { return TPortHolder().Port(); }

}  // namespace quillon::testing
