/*
 * Opens one listening socket per binding and hands out raw connection handles from them. Sockets,
 * protocols and ports sit in parallel vectors, so the index given to Accept is the position of the
 * binding. Accept blocks its caller until a connection comes, the idle time passes or Close is
 * called, and several threads may wait on the same socket. A returned handle belongs to the
 * caller, who wraps it or passes it to Discard.
 */
#include "http/HttpListener.h"

#include <boost/asio/ip/v6_only.hpp>
#include <thread>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include "common/Exception.h"

namespace quillon::http {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;

namespace {

// Out of descriptors and the like: a pause instead of spinning on the failing accept.
constexpr auto kAcceptFailurePause = std::chrono::milliseconds(100);
#ifdef _WIN32
// Close only sets a flag on Windows, so this bounds how long a waiting Accept takes to notice it.
constexpr int kPollMs = 500;
#endif

// The outcome of an accept that brought no connection.
THttpListener::TAccepted Without(THttpListener::TOutcome outcome) {
    // Only Outcome means anything in the result; the other fields keep their defaults.
    THttpListener::TAccepted accepted;
    accepted.Outcome = outcome;
    return accepted;
}

}  // namespace

THttpListener::THttpListener(const std::vector<TBinding>& bindings, std::chrono::milliseconds idle) : idle_(idle) {
    for (const auto& binding : bindings) {
        boost::system::error_code ec;
        const asio::ip::address address =
            !binding.Address.empty() ? asio::ip::make_address(binding.Address, ec)
            : binding.Family == TAddressFamily::IPv4 ? asio::ip::address(asio::ip::address_v4::any())
                                                     : asio::ip::address(asio::ip::address_v6::any());
        if (ec) throw Exception("Invalid listen address \"" + binding.Address + "\": " + ec.message());
        const tcp::endpoint endpoint(address, binding.Port);
        auto acceptor = std::make_unique<tcp::acceptor>(io_);
        acceptor->open(endpoint.protocol(), ec);
        // Keeps the IPv6 socket off IPv4 traffic, so that an IPv4 binding can use the same port;
        // it has to be set before bind. Each step runs only if ec is still clear, as the next call
        // would overwrite the first error.
        if (!ec && binding.Family == TAddressFamily::IPv6) acceptor->set_option(asio::ip::v6_only(true), ec);
        if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
#ifdef _WIN32
        // Several threads may see the same connection announced; the ones that come too late must
        // get an error from accept instead of blocking in it.
        if (!ec) acceptor->non_blocking(true, ec);
#else
        if (!ec) {
            // The receive timeout also limits a blocking accept, which then fails with EAGAIN. An
            // idle time of 1500 ms becomes 1 s and 500000 us; zero would mean waiting without
            // limit.
            const timeval wait{static_cast<time_t>(idle.count() / 1000), static_cast<suseconds_t>(idle.count() % 1000 * 1000)};
            if (::setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
                ec.assign(errno, boost::system::system_category());
        }
#endif
        if (ec) throw Exception(ec.message());
        acceptors_.push_back(std::move(acceptor));
        protocols_.push_back(endpoint.protocol());
        // Asked from the socket, because binding port 0 lets the system choose the port.
        ports_.push_back(acceptors_.back()->local_endpoint().port());
    }
}

THttpListener::~THttpListener() = default;

THttpListener::TAccepted THttpListener::Accept(std::size_t index) {
    tcp::acceptor& acceptor = *acceptors_[index];
    const auto listening = acceptor.native_handle();
    TAccepted accepted;
    accepted.Protocol = protocols_[index];
    accepted.LocalPort = ports_[index];
#ifdef _WIN32
    const auto idleEnd = std::chrono::steady_clock::now() + idle_;
    while (!closed_) {
        WSAPOLLFD entry{listening, POLLRDNORM, 0};
        if (::WSAPoll(&entry, 1, kPollMs) <= 0) {
            // Checked only when a poll brings nothing, so the wait ends on a poll boundary: with
            // an idle time of 1200 ms, polls end at 500, 1000 and 1500 ms, and the last one
            // returns Idle.
            if (std::chrono::steady_clock::now() >= idleEnd) return Without(TOutcome::Idle);
            continue;
        }
        int length = static_cast<int>(accepted.Peer.capacity());
        const SOCKET handle = ::accept(listening, accepted.Peer.data(), &length);
        if (handle != INVALID_SOCKET) {
            accepted.Peer.resize(static_cast<std::size_t>(length));
            accepted.Outcome = TOutcome::Accepted;
            accepted.Handle = handle;
            return accepted;
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEMFILE || error == WSAENOBUFS) std::this_thread::sleep_for(kAcceptFailurePause);
        // Otherwise (another thread took it, the client gave up): wait for the next one.
    }
#else
    while (!closed_) {
        // Goes in as the buffer's room and comes back as the address length, so it is set afresh
        // for each attempt.
        socklen_t length = static_cast<socklen_t>(accepted.Peer.capacity());
        // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
        const int handle = ::accept4(listening, accepted.Peer.data(), &length, SOCK_CLOEXEC);
        if (handle >= 0) {
            accepted.Peer.resize(length);
            accepted.Outcome = TOutcome::Accepted;
            accepted.Handle = handle;
            return accepted;
        }
        switch (errno) {
            // The receive timeout ran out; Close may have come at the same moment, and then it
            // takes precedence.
            case EAGAIN:
                return Without(closed_ ? TOutcome::Closed : TOutcome::Idle);
            // These concern a single attempt or connection, not the listening socket, so the wait
            // starts again with a full idle time.
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case EPERM:
                break;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                std::this_thread::sleep_for(kAcceptFailurePause);
                break;
            default:
                // EINVAL once Close has shut the socket down.
                return Without(TOutcome::Closed);
        }
    }
#endif
    return Without(TOutcome::Closed);
}

void THttpListener::Close() {
    // Set before the shutdown, so a thread woken by it finds the flag already up. The descriptors
    // stay open until the listener is destroyed, hence no Accept may still be running then.
    closed_ = true;
#ifndef _WIN32
    // A listening socket that is shut down ends every accept that waits on it.
    for (auto& acceptor : acceptors_) ::shutdown(acceptor->native_handle(), SHUT_RDWR);
#endif
}

// For a handle from Accept that nothing else owns yet; closing one that a socket object holds
// would close it twice.
void THttpListener::Discard(TSocketHandle handle) noexcept {
#ifdef _WIN32
    ::closesocket(handle);
#else
    ::close(handle);
#endif
}

}  // namespace quillon::http
