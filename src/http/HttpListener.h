#pragma once
// THttpListener: the listening sockets of a server's bindings, and the accept that the worker
// threads call on them for themselves. Threads wait in Accept on one socket each; the system
// hands each new connection to exactly one of them, which serves it: no thread passes a
// connection to another, and no other thread wakes.
//
// Linux: a blocking accept, whose wait ends after the idle time (SO_RCVTIMEO) or when Close shuts
// the socket down. Windows: a short poll in a loop, then a non-blocking accept.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "http/HttpServer.h"

namespace quillon::http {

class THttpListener {
public:
#ifdef _WIN32
    using TSocketHandle = std::uintptr_t;  // SOCKET
#else
    using TSocketHandle = int;
#endif
    enum class TOutcome { Accepted, Idle, Closed };
    struct TAccepted {
        TOutcome Outcome = TOutcome::Closed;
        TSocketHandle Handle = static_cast<TSocketHandle>(-1);
        boost::asio::ip::tcp Protocol = boost::asio::ip::tcp::v4();
        boost::asio::ip::tcp::endpoint Peer;  // as the accept reported it
        std::uint16_t LocalPort = 0;
    };

    // Binds and listens on every binding; throws quillon::Exception with the system's text when
    // one fails, leaving nothing listening. Accept reports Idle after `idle` without a connection.
    THttpListener(const std::vector<TBinding>& bindings, std::chrono::milliseconds idle);
    ~THttpListener();
    THttpListener(const THttpListener&) = delete;
    THttpListener& operator=(const THttpListener&) = delete;

    std::size_t Count() const noexcept { return acceptors_.size(); }
    std::chrono::milliseconds IdleTime() const noexcept { return idle_; }
    // The ports actually bound, in binding order.
    const std::vector<std::uint16_t>& Ports() const noexcept { return ports_; }
    // Waits for the next connection on socket `index`.
    TAccepted Accept(std::size_t index);
    // Wakes every thread in Accept; every Accept from now on reports Closed. The sockets are
    // closed by the destructor, once no thread uses them.
    void Close();
    // Closes an accepted connection that is not served (over the connection limit).
    static void Discard(TSocketHandle handle) noexcept;

private:
    std::chrono::milliseconds idle_;
    boost::asio::io_context io_;  // owns the sockets; never run
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
    std::vector<boost::asio::ip::tcp> protocols_;
    std::vector<std::uint16_t> ports_;
    std::atomic<bool> closed_{false};
};

}  // namespace quillon::http
