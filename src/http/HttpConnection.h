#pragma once
// TConnection: one accepted connection and its life. The worker thread that accepted it serves it
// to its end, doing all socket work through that thread's own io_context; other threads only post
// to it (deactivation: RequestStop, ForceClose), fire the request's cancellation (FireCancel) or
// look at the socket without reading (the watcher: CheckPeerClosed). Finish ends all of that, so
// the worker's io_context is clean for its next connection.
//
// TConnectionLimit counts the connections that hold a slot: taken at the accept, given back just
// before the last write of the close (see ReleaseSlot), so a client that has seen its connection
// end may connect again at once.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/CancelSignal.h"
#include "common/Mutex.h"

namespace quillon::http {

class TConnectionLimit {
public:
    // False (and nothing taken) when `max` (> 0) slots are held already.
    bool TryTake(int max) noexcept {
        std::size_t held = held_.load();
        do {
            if (max > 0 && held >= static_cast<std::size_t>(max)) return false;
        } while (!held_.compare_exchange_weak(held, held + 1));
        return true;
    }
    void Give() noexcept { held_.fetch_sub(1); }

private:
    std::atomic<std::size_t> held_{0};
};

class TConnection : public std::enable_shared_from_this<TConnection> {
public:
    // The connection holds a slot of `limit`, which the caller has taken for it.
    TConnection(boost::asio::io_context& io, TConnectionLimit& limit) : Stream(io), io_(io), limit_(limit) {}
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    // Runs one asynchronous operation to its end on the calling (worker) thread.
    template <class Start>
    boost::beast::error_code Run(std::chrono::steady_clock::duration timeout, Start&& start) {
        {
            TMutexLock lock(mutex_);
            if (forceClose_) return boost::asio::error::operation_aborted;
        }
        Stream.expires_after(timeout);
        boost::beast::error_code result = boost::asio::error::would_block;
        start([&result](boost::beast::error_code ec, auto&&...) { result = ec; });
        io_.restart();
        io_.run();
        return result;
    }

    // Deactivation: a connection still waiting for its request is closed now.
    void RequestStop();
    // Deactivation after the grace period: every further socket operation fails.
    void ForceClose();
    // False when deactivation came first: the request is then not processed. Until
    // EndProcessing, `cancellation` is what FireCancel fires.
    bool BeginProcessing(CancelSignal& cancellation);
    void EndProcessing();
    void FireCancel(const std::string& reason);
    // Fires "the client disconnected" when the peer has closed its side (or the connection
    // broke) while the request is being processed. Runs on the watcher thread; the socket is
    // only closed after EndProcessing, which this lock orders against.
    void CheckPeerClosed();
    // A write failed, or the peer reset the connection: nothing more is written to it, so an
    // answer ends at once instead of waiting out the write deadline.
    void MarkBroken() noexcept { broken_ = true; }
    bool Broken() const noexcept { return broken_; }
    // Gives the slot back, once: just before the last write of the close, and at the latest in Finish.
    void ReleaseSlot() noexcept {
        if (holdsSlot_.exchange(false)) limit_.Give();
    }
    // The worker is done: no other thread reaches the connection's io_context any more, the
    // socket is closed, the slot given back, and what was posted meanwhile has run.
    void Finish();

    // Set when the connection is accepted, before it is served: the deadline of its request head,
    // the local port that accepted it and the peer's address.
    std::chrono::steady_clock::time_point HeaderDeadline;
    std::uint16_t LocalPort = 0;
    std::string PeerAddress;
    // Set before the request is read: for a trusted proxy, the client address its PROXY header
    // named (empty without one).
    bool FromTrustedProxy = false;
    std::string ProxiedAddress;
    boost::beast::tcp_stream Stream;

private:
    void PostClose() REQUIRES(mutex_);

    boost::asio::io_context& io_;
    TConnectionLimit& limit_;
    std::atomic<bool> holdsSlot_{true};
    std::atomic<bool> broken_{false};
    TMutex mutex_;
    bool closing_ GUARDED_BY(mutex_) = false;
    bool processing_ GUARDED_BY(mutex_) = false;
    bool forceClose_ GUARDED_BY(mutex_) = false;
    bool finished_ GUARDED_BY(mutex_) = false;
    bool posted_ GUARDED_BY(mutex_) = false;  // a close was posted to the io_context
    CancelSignal* cancellation_ GUARDED_BY(mutex_) = nullptr;
};

// What is left of a deadline, never negative.
inline std::chrono::steady_clock::duration Until(std::chrono::steady_clock::time_point deadline) {
    return std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
}

}  // namespace quillon::http
