#include "http/HttpConnection.h"

#include <boost/asio/post.hpp>
#ifndef _WIN32
#include <poll.h>
#endif

namespace quillon::http {

namespace {

enum class TPeerState { Open, Closed, Broken };

// Whether the peer has closed its side of the connection, without reading: Closed after its FIN
// (it may still read), Broken once nothing can reach it any more (reset, or closed both ways).
// Linux reports the peer's FIN as POLLRDHUP even while unread bytes (a TLS close alert) wait;
// Windows reports a closed or reset stream as POLLHUP.
TPeerState PeerState(boost::asio::ip::tcp::socket::native_handle_type handle) {
#ifdef _WIN32
    WSAPOLLFD entry{handle, POLLRDNORM, 0};
    if (::WSAPoll(&entry, 1, 0) != 1) return TPeerState::Open;
    return (entry.revents & POLLERR) ? TPeerState::Broken
           : (entry.revents & POLLHUP) ? TPeerState::Closed
                                       : TPeerState::Open;
#else
    pollfd entry{handle, POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) != 1) return TPeerState::Open;
    return (entry.revents & (POLLHUP | POLLERR)) ? TPeerState::Broken
           : (entry.revents & POLLRDHUP)         ? TPeerState::Closed
                                                 : TPeerState::Open;
#endif
}

}  // namespace

void TConnection::RequestStop() {
    TMutexLock lock(mutex_);
    closing_ = true;
    if (!processing_) PostClose();
}

void TConnection::ForceClose() {
    TMutexLock lock(mutex_);
    forceClose_ = true;
    PostClose();
}

bool TConnection::BeginProcessing(CancelSignal& cancellation) {
    TMutexLock lock(mutex_);
    processing_ = !closing_;
    if (processing_) cancellation_ = &cancellation;
    return processing_;
}

void TConnection::EndProcessing() {
    TMutexLock lock(mutex_);
    cancellation_ = nullptr;
}

void TConnection::FireCancel(const std::string& reason) {
    TMutexLock lock(mutex_);
    if (cancellation_) cancellation_->Fire(reason);
}

void TConnection::CheckPeerClosed() {
    TMutexLock lock(mutex_);
    if (!cancellation_) return;
    const TPeerState state = PeerState(Stream.socket().native_handle());
    if (state == TPeerState::Broken) broken_ = true;
    if (state != TPeerState::Open) cancellation_->Fire(kClientDisconnected);
}

// Only while the worker serves the connection: its io_context then still runs for it.
void TConnection::PostClose() {
    if (finished_) return;
    posted_ = true;
    boost::asio::post(io_, [self = shared_from_this()] {
        boost::beast::error_code ignored;
        self->Stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        self->Stream.socket().close(ignored);
    });
}

void TConnection::Finish() {
    bool posted;
    {
        TMutexLock lock(mutex_);
        finished_ = true;
        posted = posted_;
    }
    ReleaseSlot();
    boost::beast::error_code ignored;
    Stream.socket().close(ignored);
    if (!posted) return;
    io_.restart();
    io_.poll();
}

}  // namespace quillon::http
