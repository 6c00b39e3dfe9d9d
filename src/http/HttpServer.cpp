#include "http/HttpServer.h"

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#ifndef _WIN32
#include <poll.h>
#endif
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <thread>

#include "common/Ascii.h"
#include "common/Exception.h"
#include "common/Mutex.h"
#include "common/ScopeGuard.h"
#include "http/ProxyProtocol.h"
#include "http/WebDispatcher.h"

namespace quillon::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

class TTlsContext {
public:
    ssl::context Context{ssl::context::tls_server};
};

namespace {
constexpr const char* kCipherList =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
}  // namespace

std::shared_ptr<TTlsContext> CreateTlsContext(const std::string& certFile, const std::string& keyFile) {
    auto tls = std::make_shared<TTlsContext>();
    SSL_CTX* native = tls->Context.native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1) {
        throw Exception("Could not restrict TLS to version 1.2");
    }
    // Forward secrecy and authenticated encryption only, in the server's order; renegotiation
    // would let a client make the server repeat the expensive handshake at will.
    if (SSL_CTX_set_cipher_list(native, kCipherList) != 1) throw Exception("Could not set the TLS cipher list");
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    tls->Context.set_verify_mode(ssl::verify_none);
    beast::error_code ec;
    tls->Context.use_certificate_chain_file(certFile, ec);
    if (ec) throw Exception("Could not load certificate file \"" + certFile + "\": " + ec.message());
    tls->Context.use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec) throw Exception("Could not load key file \"" + keyFile + "\": " + ec.message());
    if (SSL_CTX_check_private_key(native) != 1) {
        throw Exception("The key file \"" + keyFile + "\" does not match the certificate \"" + certFile + "\"");
    }
    return tls;
}

namespace {

constexpr auto kDefaultHeaderTimeout = std::chrono::seconds(20);
constexpr int kDefaultBodyMinRate = 1024;
constexpr auto kRateWindow = std::chrono::seconds(20);
constexpr auto kIoTimeout = std::chrono::seconds(60);
constexpr auto kStopGrace = std::chrono::seconds(10);
constexpr auto kCancelledAnswerWait = std::chrono::seconds(4);
constexpr auto kDisconnectPollInterval = std::chrono::milliseconds(200);
constexpr auto kCloseTimeout = std::chrono::seconds(5);
constexpr auto kCloseNotifyTimeout = std::chrono::seconds(1);
constexpr auto kIdleThreadLife = std::chrono::seconds(10);
constexpr std::size_t kIdleThreadsKept = 4;
constexpr std::uint32_t HeaderLimit = 64 * 1024;
constexpr std::size_t kWriteSliceSize = 1024 * 1024;
constexpr std::string_view kContinueResponse = "HTTP/1.1 100 Continue\r\n\r\n";

// A request body that grows as bytes arrive: the declared length is not trusted with an
// allocation up front. It doubles while it grows, but never past the declared length, and each
// step allocates exactly what it asks for, so a large body peaks at well under twice its size.
struct TRequestBody {
    using value_type = std::string;

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            if (length) declared_ = *length;
            Grow(std::min<std::uint64_t>(declared_, kWriteSliceSize));
            ec = {};
        }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            const std::size_t size = beast::buffer_bytes(buffers);
            if (body_.size() + size > body_.capacity()) {
                std::uint64_t wanted = std::max<std::uint64_t>(2 * body_.capacity(), body_.size() + size);
                if (declared_ >= body_.size() + size) wanted = std::min(wanted, declared_);
                Grow(wanted);
            }
            for (auto b : beast::buffers_range_ref(buffers)) body_.append(static_cast<const char*>(b.data()), b.size());
            ec = {};
            return size;
        }
        void finish(beast::error_code& ec) { ec = {}; }

    private:
        // A fresh string takes exactly the capacity it reserves; growing one in place may double.
        void Grow(std::uint64_t capacity) {
            if (capacity <= body_.capacity()) return;
            value_type grown;
            grown.reserve(static_cast<std::size_t>(capacity));
            grown.append(body_);
            body_.swap(grown);
        }

        value_type& body_;
        std::uint64_t declared_ = 0;
    };
};

enum class TPeerState { Open, Closed, Broken };

// Whether the peer has closed its side of the connection, without reading: Closed after its FIN
// (it may still read), Broken once nothing can reach it any more (reset, or closed both ways).
// Linux reports the peer's FIN as POLLRDHUP even while unread bytes (a TLS close alert) wait;
// Windows reports a closed or reset stream as POLLHUP.
TPeerState PeerState(tcp::socket::native_handle_type handle) {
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

// One accepted connection. Its worker thread does all socket work through its own io_context;
// other threads only post to that io_context, which is how deactivation reaches a connection.
// The listener accepts straight into the connection's socket: a socket cannot change its
// io_context afterwards on every platform (Windows binds it to one completion port).
class TConnection {
public:
    TConnection() : Stream(Io) {}

    // Runs one asynchronous operation to its end on the calling (worker) thread.
    template <class Start>
    beast::error_code Run(std::chrono::steady_clock::duration timeout, Start&& start) {
        {
            TMutexLock lock(mutex_);
            if (forceClose_) return asio::error::operation_aborted;
        }
        Stream.expires_after(timeout);
        beast::error_code result = asio::error::would_block;
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        Io.restart();
        Io.run();
        return result;
    }

    // Deactivation: a connection still waiting for its request is closed now.
    void RequestStop() {
        TMutexLock lock(mutex_);
        closing_ = true;
        if (!processing_) PostClose();
    }
    // Deactivation after the grace period: every further socket operation fails.
    void ForceClose() {
        TMutexLock lock(mutex_);
        forceClose_ = true;
        PostClose();
    }
    // False when deactivation came first: the request is then not processed. Until
    // EndProcessing, `cancellation` is what FireCancel fires.
    bool BeginProcessing(CancelSignal& cancellation) {
        TMutexLock lock(mutex_);
        processing_ = !closing_;
        if (processing_) cancellation_ = &cancellation;
        return processing_;
    }
    void EndProcessing() {
        TMutexLock lock(mutex_);
        cancellation_ = nullptr;
    }
    void FireCancel(const std::string& reason) {
        TMutexLock lock(mutex_);
        if (cancellation_) cancellation_->Fire(reason);
    }
    // Fires "the client disconnected" when the peer has closed its side (or the connection
    // broke) while the request is being processed. Runs on the watcher thread; the socket is
    // only closed after EndProcessing, which this lock orders against.
    void CheckPeerClosed() {
        TMutexLock lock(mutex_);
        if (!cancellation_) return;
        const TPeerState state = PeerState(Stream.socket().native_handle());
        if (state == TPeerState::Broken) broken_ = true;
        if (state != TPeerState::Open) cancellation_->Fire(kClientDisconnected);
    }
    // A write failed, or the peer reset the connection: nothing more is written to it, so an
    // answer ends at once instead of waiting out the write deadline.
    void MarkBroken() noexcept { broken_ = true; }
    bool Broken() const noexcept { return broken_; }

    // Set when the connection is accepted, before a worker sees it.
    std::chrono::steady_clock::time_point HeaderDeadline;
    // Set by the worker before the request is read: the peer's address, and for a trusted proxy
    // the client address its PROXY header named (empty without one).
    std::string PeerAddress;
    bool FromTrustedProxy = false;
    std::string ProxiedAddress;
    // Whether it still counts against the connection limit; guarded by the server's mutex.
    bool HoldsSlot = false;
    asio::io_context Io;
    beast::tcp_stream Stream;

private:
    void PostClose() REQUIRES(mutex_) {
        asio::post(Io, [this] {
            beast::error_code ignored;
            Stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            Stream.socket().close(ignored);
        });
    }

    TMutex mutex_;
    bool closing_ GUARDED_BY(mutex_) = false;
    bool processing_ GUARDED_BY(mutex_) = false;
    bool forceClose_ GUARDED_BY(mutex_) = false;
    std::atomic<bool> broken_{false};
    CancelSignal* cancellation_ GUARDED_BY(mutex_) = nullptr;
};

std::chrono::steady_clock::duration Until(std::chrono::steady_clock::time_point deadline) {
    return std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
}

std::string StatusLine(int status) {
    if (status < 100 || status > 999) status = 500;
    auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
    if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) reason = "Unknown";
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

// Header text never carries line breaks of its own: they would split the response.
void AppendHeaderText(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
    }
}

// Writes a response onto one connection: chunk framing in chunked mode, nothing of the body
// for a HEAD request, and "Connection: close" since every connection serves one request. The
// headers of a buffered answer wait for its body, so a small answer leaves in one write.
template <class Stream>
class TSocketSink final : public TResponseSink {
public:
    TSocketSink(TConnection& connection, Stream& stream, bool headRequest,
                std::function<void(std::uint64_t)> bytesSent)
        : connection_(connection), stream_(stream), headRequest_(headRequest), bytesSent_(std::move(bytesSent)) {}

    void SendHeaders(int status, const THeaderCollection& headers, bool chunked) override {
        chunked_ = chunked;
        head_ = StatusLine(status);
        for (const auto& [name, value] : headers) {
            if (ascii::EqualsIgnoreCase(name, "Connection")) continue;
            AppendHeaderText(head_, name);
            head_ += ": ";
            AppendHeaderText(head_, value);
            head_ += "\r\n";
        }
        head_ += "Connection: close\r\n\r\n";
        if (chunked_) FlushHead();
    }

    void SendBody(const void* data, std::size_t size) override {
        if (headRequest_ || size == 0) return;
        if (!chunked_) {
            Write({asio::buffer(head_), asio::buffer(data, size)});
            head_.clear();
            return;
        }
        char prefix[32];
        const int length = std::snprintf(prefix, sizeof prefix, "%zx\r\n", size);
        Write({asio::buffer(prefix, static_cast<std::size_t>(length)), asio::buffer(data, size), asio::buffer("\r\n", 2)});
    }

    void Finish() override {
        FlushHead();
        if (chunked_ && !headRequest_) Write({asio::buffer("0\r\n\r\n", 5)});
    }

private:
    // Large bodies go out in slices so that the time limit applies to progress, not to the whole.
    void Write(std::initializer_list<asio::const_buffer> buffers) {
        if (asio::buffer_size(buffers) <= kWriteSliceSize) {
            WriteSlice(buffers);
            return;
        }
        for (const auto& buffer : buffers) {
            for (std::size_t offset = 0; offset < buffer.size(); offset += kWriteSliceSize) {
                WriteSlice(std::array{asio::buffer(buffer + offset, kWriteSliceSize)});
            }
        }
    }

    template <class Buffers>
    void WriteSlice(const Buffers& buffers) {
        if (connection_.Broken()) throw Exception("The connection to the client was lost");
        auto ec = connection_.Run(kIoTimeout, [&](auto handler) { asio::async_write(stream_, buffers, handler); });
        if (ec) {
            connection_.MarkBroken();
            connection_.FireCancel(kClientDisconnected);
            throw Exception("The connection to the client was lost: " + ec.message());
        }
        if (bytesSent_) bytesSent_(asio::buffer_size(buffers));
    }

    void FlushHead() {
        if (head_.empty()) return;
        Write({asio::buffer(head_)});
        head_.clear();
    }

    TConnection& connection_;
    Stream& stream_;
    bool headRequest_;
    std::function<void(std::uint64_t)> bytesSent_;
    bool chunked_ = false;
    std::string head_;  // status line and headers not yet written
};

// 0: the client went away or stalled; nothing is answered.
int StatusForReadError(const beast::error_code& ec) {
    if (ec == bhttp::error::body_limit) return 413;
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == bhttp::error::short_read)
        return 0;
    return ec.category() == beast::error_code(bhttp::error::body_limit).category() ? 400 : 0;
}

// 0 when the request's head frames a request this server can read: 501 for a transfer coding
// other than "chunked" alone (which the server would otherwise take for no body, or for the raw
// body), 400 for a target that is not an absolute path.
template <class Message>
int StatusForFraming(const Message& message) {
    std::string codings;
    for (const auto& field : message.base()) {
        if (field.name() != bhttp::field::transfer_encoding) continue;
        if (!codings.empty()) codings += ',';
        codings += std::string(field.value());
    }
    if (!codings.empty() && !ascii::EqualsIgnoreCase(ascii::TrimBlanks(codings), "chunked")) return 501;
    const auto target = message.target();
    return target.empty() || target.front() != '/' ? 400 : 0;
}

}  // namespace

struct THttpServer::Impl {
    struct TJob {
        std::uint64_t Id;
        std::shared_ptr<TConnection> Connection;
    };

    void StartAccept(tcp::acceptor& acceptor);
    void OnAccepted(std::shared_ptr<TConnection> connection);
    void RefuseOverLimit(tcp::socket& socket) REQUIRES(Mutex);
    // Notes the peer's address once for the connection and, for a peer that is a trusted proxy,
    // reads the PROXY header the connection may begin with; false when the connection failed or
    // stalled meanwhile.
    bool ReadPeer(TConnection& connection);
    // The request's client: what a trusted proxy said (its PROXY header, else the last
    // "X-Forwarded-For" entry), else the peer.
    static std::string ClientAddress(TConnection& connection, std::string_view forwardedFor);
    void ReleaseSlot(TConnection& connection);
    void WatchDisconnects();
    void RunWorker(std::uint64_t id, const std::shared_ptr<TConnection>& connection);
    template <class Stream>
    void Serve(TConnection& connection, Stream& stream);
    template <class Stream>
    beast::error_code ReadBody(TConnection& connection, Stream& stream, beast::flat_buffer& buffer,
                               bhttp::request_parser<TRequestBody>& parser);
    template <class Stream>
    void AnswerAndLinger(TConnection& connection, Stream& stream, int status);
    template <class Stream>
    void Linger(TConnection& connection, Stream& stream);
    void Activate();
    void Deactivate();
    std::vector<std::shared_ptr<TConnection>> Connections();
    // Waits until every connection has finished, or `deadline` has passed.
    void AwaitWorkersGone(std::chrono::steady_clock::time_point deadline);
    void RunPoolThread(std::uint64_t threadId);
    void JoinEndedThreads() REQUIRES(Mutex);
    void StopPool();

    TWebDispatcher Dispatcher;

    // Guards the settings below, the worker table and the pool. The listener's own state
    // (IsActive to WatcherThread) belongs to the thread that activates and deactivates.
    mutable TMutex Mutex;
    int MaxConnections GUARDED_BY(Mutex) = 0;
    std::shared_ptr<TTlsContext> Tls GUARDED_BY(Mutex);
    std::function<bool(std::uint16_t)> OnQuerySslPort GUARDED_BY(Mutex);
    std::vector<TBinding> Bindings GUARDED_BY(Mutex);
    std::uint64_t MaxBodySize GUARDED_BY(Mutex) = 512ull * 1024 * 1024;
    TTrustedProxies Trusted GUARDED_BY(Mutex);
    std::chrono::seconds HeaderTimeout GUARDED_BY(Mutex) = kDefaultHeaderTimeout;
    std::uint64_t BodyMinRate GUARDED_BY(Mutex) = kDefaultBodyMinRate;
    TServerEvents Events GUARDED_BY(Mutex);

    bool IsActive = false;
    std::vector<std::uint16_t> Ports;
    std::unique_ptr<asio::io_context> AcceptIo;
    std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
    std::thread AcceptThread;
    std::thread WatcherThread;
    bool WatcherStop GUARDED_BY(Mutex) = false;

    // Connections accepted and not yet finished, by id; a connection's socket is closed before
    // it leaves this table.
    std::map<std::uint64_t, std::shared_ptr<TConnection>> Workers GUARDED_BY(Mutex);
    std::uint64_t NextWorkerId GUARDED_BY(Mutex) = 0;
    TCondVar WorkersChanged;
    // Connections counted against the limit: those of Workers whose answer is not yet complete.
    std::size_t Slots GUARDED_BY(Mutex) = 0;

    // The worker pool: threads are started as connections need them, so there are never more of
    // them than connections at once (the limit); a few stay idle for the next connections (and
    // keep their allocator arenas warm), the others end after kIdleThreadLife without work.
    std::deque<TJob> Queue GUARDED_BY(Mutex);
    std::map<std::uint64_t, std::thread> PoolThreads GUARDED_BY(Mutex);
    std::uint64_t NextThreadId GUARDED_BY(Mutex) = 0;
    // Threads that ended after their idle time; joined by the next accept or the stop.
    std::vector<std::thread> EndedThreads GUARDED_BY(Mutex);
    std::size_t IdleThreads GUARDED_BY(Mutex) = 0;
    bool PoolStop GUARDED_BY(Mutex) = false;
    TCondVar QueueChanged;
};

void THttpServer::Impl::Activate() {
    std::vector<TBinding> bindings;
    {
        TMutexLock lock(Mutex);
        bindings = Bindings;
    }
    auto io = std::make_unique<asio::io_context>();
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<std::uint16_t> ports;
    for (const auto& binding : bindings) {
        beast::error_code ec;
        const asio::ip::address address =
            !binding.Address.empty() ? asio::ip::make_address(binding.Address, ec)
            : binding.Family == TAddressFamily::IPv4 ? asio::ip::address(asio::ip::address_v4::any())
                                                     : asio::ip::address(asio::ip::address_v6::any());
        if (ec) throw Exception("Invalid listen address \"" + binding.Address + "\": " + ec.message());
        const tcp::endpoint endpoint(address, binding.Port);
        auto acceptor = std::make_unique<tcp::acceptor>(*io);
        acceptor->open(endpoint.protocol(), ec);
        if (!ec && binding.Family == TAddressFamily::IPv6) acceptor->set_option(asio::ip::v6_only(true), ec);
        if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) throw Exception(ec.message());
        ports.push_back(acceptor->local_endpoint().port());
        acceptors.push_back(std::move(acceptor));
    }
    AcceptIo = std::move(io);
    Acceptors = std::move(acceptors);
    Ports = std::move(ports);
    for (auto& acceptor : Acceptors) StartAccept(*acceptor);
    AcceptThread = std::thread([io = AcceptIo.get()] { io->run(); });
    {
        TMutexLock lock(Mutex);
        WatcherStop = false;
    }
    WatcherThread = std::thread([this] { WatchDisconnects(); });
    IsActive = true;
}

void THttpServer::Impl::StartAccept(tcp::acceptor& acceptor) {
    auto connection = std::make_shared<TConnection>();
    tcp::socket& socket = connection->Stream.socket();
    acceptor.async_accept(socket, [this, &acceptor, connection](beast::error_code ec) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            OnAccepted(connection);
            StartAccept(acceptor);
            return;
        }
        // Out of descriptors and the like: pause instead of spinning on the failing accept.
        auto timer = std::make_shared<asio::steady_timer>(acceptor.get_executor(), std::chrono::milliseconds(100));
        timer->async_wait([this, &acceptor, timer](beast::error_code waitError) {
            if (!waitError) StartAccept(acceptor);
        });
    });
}

void THttpServer::Impl::OnAccepted(std::shared_ptr<TConnection> connection) {
    TMutexLock lock(Mutex);
    if (MaxConnections > 0 && Slots >= static_cast<std::size_t>(MaxConnections)) {
        RefuseOverLimit(connection->Stream.socket());
        return;
    }
    ++Slots;
    connection->HoldsSlot = true;
    connection->HeaderDeadline = std::chrono::steady_clock::now() + HeaderTimeout;
    const auto id = NextWorkerId++;
    Workers.emplace(id, connection);
    Queue.push_back({id, std::move(connection)});
    JoinEndedThreads();
    if (IdleThreads < Queue.size()) {
        try {
            const std::uint64_t threadId = NextThreadId++;
            PoolThreads.emplace(threadId, std::thread([this, threadId] { RunPoolThread(threadId); }));
            ++IdleThreads;
        } catch (const std::system_error&) {
            // No new thread now: the connection waits for the next one that becomes free.
        }
    }
    QueueChanged.NotifyOne();
}

// The threads have left their loop already: joining waits for their return.
void THttpServer::Impl::JoinEndedThreads() {
    for (auto& thread : EndedThreads) thread.join();
    EndedThreads.clear();
}

void THttpServer::Impl::RunPoolThread(std::uint64_t threadId) {
    TMutexLock lock(Mutex);
    while (true) {
        const auto idleEnd = std::chrono::steady_clock::now() + kIdleThreadLife;
        while (!PoolStop && Queue.empty() && QueueChanged.WaitUntil(lock, idleEnd)) {
        }
        const bool woken = PoolStop || !Queue.empty();
        if (!woken && IdleThreads > kIdleThreadsKept) {
            // Beyond the few kept idle: this thread ends, and the next accept joins it.
            --IdleThreads;
            auto self = PoolThreads.find(threadId);
            EndedThreads.push_back(std::move(self->second));
            PoolThreads.erase(self);
            return;
        }
        if (!woken) continue;
        if (Queue.empty()) return;
        TJob job = std::move(Queue.front());
        Queue.pop_front();
        --IdleThreads;
        lock.Unlock();
        RunWorker(job.Id, job.Connection);
        job.Connection.reset();
        lock.Lock();
        ++IdleThreads;
    }
}

void THttpServer::Impl::StopPool() {
    std::vector<std::thread> threads;
    {
        TMutexLock lock(Mutex);
        PoolStop = true;
        QueueChanged.NotifyAll();
        for (auto& [threadId, thread] : PoolThreads) threads.push_back(std::move(thread));
        PoolThreads.clear();
        std::move(EndedThreads.begin(), EndedThreads.end(), std::back_inserter(threads));
        EndedThreads.clear();
    }
    for (auto& thread : threads) thread.join();
    TMutexLock lock(Mutex);
    PoolStop = false;
    IdleThreads = 0;
}

// The one place a connection over the limit ends: closed without a byte.
void THttpServer::Impl::RefuseOverLimit(tcp::socket& socket) {
    // Counted before the close, so a client that sees the close finds the refusal counted.
    if (Events.ConnectionRefused) Events.ConnectionRefused();
    beast::error_code ignored;
    socket.close(ignored);
}

// A connection leaves the limit just before the last write of its close (the FIN, or TLS's
// close_notify), which takes no waiting for the client: a client that has seen the connection end
// may connect again at once. One whose request was refused keeps its slot while the rest of its
// request is drained.
void THttpServer::Impl::ReleaseSlot(TConnection& connection) {
    TMutexLock lock(Mutex);
    if (!connection.HoldsSlot) return;
    connection.HoldsSlot = false;
    --Slots;
}

bool THttpServer::Impl::ReadPeer(TConnection& connection) {
    beast::error_code ec;
    const auto peer = connection.Stream.socket().remote_endpoint(ec);
    if (!ec) connection.PeerAddress = peer.address().to_string();
    {
        TMutexLock lock(Mutex);
        connection.FromTrustedProxy = !ec && Trusted.Contains(connection.PeerAddress);
    }
    if (!connection.FromTrustedProxy) return true;
    auto address = ReadProxyHeader(static_cast<std::uintptr_t>(connection.Stream.socket().native_handle()),
                                   connection.HeaderDeadline);
    if (!address) return false;
    connection.ProxiedAddress = std::move(*address);
    return true;
}

std::string THttpServer::Impl::ClientAddress(TConnection& connection, std::string_view forwardedFor) {
    if (connection.FromTrustedProxy) {
        if (!connection.ProxiedAddress.empty()) return connection.ProxiedAddress;
        std::string forwarded = LastForwardedFor(forwardedFor);
        if (!forwarded.empty()) return forwarded;
    }
    return connection.PeerAddress;
}

void THttpServer::Impl::WatchDisconnects() {
    TMutexLock lock(Mutex);
    while (true) {
        const auto pollEnd = std::chrono::steady_clock::now() + kDisconnectPollInterval;
        while (!WatcherStop && WorkersChanged.WaitUntil(lock, pollEnd)) {
        }
        if (WatcherStop) return;
        std::vector<std::shared_ptr<TConnection>> connections;
        for (auto& [id, connection] : Workers) connections.push_back(connection);
        lock.Unlock();
        for (auto& connection : connections) connection->CheckPeerClosed();
        connections.clear();
        lock.Lock();
    }
}

void THttpServer::Impl::RunWorker(std::uint64_t id, const std::shared_ptr<TConnection>& connection) {
    try {
        std::shared_ptr<TTlsContext> tls;
        std::function<bool(std::uint16_t)> querySslPort;
        {
            TMutexLock lock(Mutex);
            tls = Tls;
            querySslPort = OnQuerySslPort;
        }
        beast::error_code ec;
        if (!ReadPeer(*connection)) throw std::runtime_error("no PROXY header");
        const auto localPort = connection->Stream.socket().local_endpoint(ec).port();
        const bool useTls = tls && !ec && (!querySslPort || querySslPort(localPort));
        if (useTls) {
            ssl::stream<beast::tcp_stream&> stream(connection->Stream, tls->Context);
            const auto handshake = connection->Run(Until(connection->HeaderDeadline), [&](auto handler) {
                stream.async_handshake(ssl::stream_base::server, handler);
            });
            if (!handshake) {
                Serve(*connection, stream);
                // Our close_notify only, without waiting for the client's: the connection is
                // closed right after it, and holds its slot until then but for this last write.
                SSL_set_shutdown(stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
                ReleaseSlot(*connection);
                connection->Run(kCloseNotifyTimeout, [&](auto handler) { stream.async_shutdown(handler); });
            }
        } else {
            Serve(*connection, connection->Stream);
            ReleaseSlot(*connection);
            connection->Stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        }
    } catch (const std::exception&) {
        // A lost connection or a failing handler ends this one exchange only.
    }
    ReleaseSlot(*connection);
    beast::error_code ignored;
    connection->Stream.socket().close(ignored);

    TMutexLock lock(Mutex);
    Workers.erase(id);
    WorkersChanged.NotifyAll();
}

template <class Stream>
void THttpServer::Impl::Serve(TConnection& connection, Stream& stream) {
    beast::flat_buffer buffer;
    bhttp::request_parser<TRequestBody> parser;
    parser.header_limit(HeaderLimit);
    std::function<void(std::uint64_t)> bytesSent;
    std::uint64_t maxBody;
    {
        TMutexLock lock(Mutex);
        maxBody = MaxBodySize;
        bytesSent = Events.BytesSent;
    }
    // The body's size is judged once the route has seen the head: a method the route refuses is
    // answered as such (405), whatever body it announces.
    parser.body_limit(boost::none);
    auto ec = connection.Run(Until(connection.HeaderDeadline),
                             [&](auto handler) { bhttp::async_read_header(stream, buffer, parser, handler); });
    if (ec) {
        if (const int status = StatusForReadError(ec)) AnswerAndLinger(connection, stream, status);
        return;
    }

    auto& message = parser.get();
    if (const int status = StatusForFraming(message)) {
        AnswerAndLinger(connection, stream, status);
        return;
    }
    THeaderCollection headers;
    for (const auto& field : message) headers.Add(field.name_string(), field.value());
    std::string remoteAddress = ClientAddress(connection, headers.Value("x-forwarded-for"));
    const bool headRequest = ascii::EqualsIgnoreCase(message.method_string(), "HEAD");
    TWebRequest request(std::string(message.method_string()), std::string(message.target()), std::move(headers), {},
                        std::move(remoteAddress));
    TSocketSink<Stream> sink(connection, stream, headRequest, std::move(bytesSent));
    TWebResponse response(sink);
    if (!Dispatcher.Preflight(request, response)) {
        Linger(connection, stream);
        return;
    }
    if (parser.content_length() && *parser.content_length() > maxBody) {
        AnswerAndLinger(connection, stream, 413);
        return;
    }
    parser.body_limit(maxBody);

    if (ascii::EqualsIgnoreCase(TrimHeaderValue(message[bhttp::field::expect]), "100-continue")) {
        ec = connection.Run(kIoTimeout, [&](auto handler) { asio::async_write(stream, asio::buffer(kContinueResponse), handler); });
    }
    if (!ec) ec = ReadBody(connection, stream, buffer, parser);
    if (ec) {
        if (const int status = StatusForReadError(ec)) AnswerAndLinger(connection, stream, status);
        return;
    }
    request.SetBody(std::move(message.body()));
    if (!connection.BeginProcessing(request.Cancellation())) return;
    ScopeGuard endProcessing([&] { connection.EndProcessing(); });
    Dispatcher.Dispatch(request, response);
}

// Reads the body at no less than the minimum rate: each window of kRateWindow must bring its
// share of bytes, and a read waits at most until the end of the window that still lacks them.
template <class Stream>
beast::error_code THttpServer::Impl::ReadBody(TConnection& connection, Stream& stream, beast::flat_buffer& buffer,
                                              bhttp::request_parser<TRequestBody>& parser) {
    std::uint64_t minRate;
    {
        TMutexLock lock(Mutex);
        minRate = BodyMinRate;
    }
    const std::uint64_t share = minRate * static_cast<std::uint64_t>(kRateWindow.count());
    const auto received = [&] { return static_cast<std::uint64_t>(parser.get().body().size()); };
    auto windowEnd = std::chrono::steady_clock::now() + kRateWindow;
    std::uint64_t windowStart = 0;
    beast::error_code ec;
    while (!ec && !parser.is_done()) {
        const auto timeout = minRate == 0 ? std::chrono::steady_clock::duration(kIoTimeout)
                             : received() - windowStart >= share ? Until(windowEnd + kRateWindow)
                                                                 : Until(windowEnd);
        ec = connection.Run(timeout, [&](auto handler) { bhttp::async_read_some(stream, buffer, parser, handler); });
        if (minRate == 0) continue;
        const auto now = std::chrono::steady_clock::now();
        while (!ec && now >= windowEnd) {
            if (received() - windowStart < share && !parser.is_done()) ec = beast::error::timeout;
            windowStart += std::min(share, received() - windowStart);
            windowEnd += kRateWindow;
        }
    }
    return ec;
}

// The answer to a request that is not read to its end. The client may still be sending, so the
// rest is drained for a moment: closing with unread bytes would reset the connection and could
// destroy the answer before the client reads it.
template <class Stream>
void THttpServer::Impl::AnswerAndLinger(TConnection& connection, Stream& stream, int status) {
    const std::string text = StatusLine(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    if (connection.Run(kIoTimeout, [&](auto handler) { asio::async_write(stream, asio::buffer(text), handler); }))
        return;
    Linger(connection, stream);
}

template <class Stream>
void THttpServer::Impl::Linger(TConnection& connection, Stream& stream) {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        beast::error_code ec;
        connection.Stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        std::array<char, 16384> sink;
        const auto until = std::chrono::steady_clock::now() + kCloseTimeout;
        while (!ec && std::chrono::steady_clock::now() < until) {
            ec = connection.Run(kCloseTimeout, [&](auto handler) { stream.async_read_some(asio::buffer(sink), handler); });
        }
    }
}

void THttpServer::Impl::AwaitWorkersGone(std::chrono::steady_clock::time_point deadline) {
    TMutexLock lock(Mutex);
    while (!Workers.empty() && WorkersChanged.WaitUntil(lock, deadline)) {
    }
}

std::vector<std::shared_ptr<TConnection>> THttpServer::Impl::Connections() {
    TMutexLock lock(Mutex);
    std::vector<std::shared_ptr<TConnection>> connections;
    for (auto& [id, connection] : Workers) connections.push_back(connection);
    return connections;
}

void THttpServer::Impl::Deactivate() {
    AcceptIo->stop();
    AcceptThread.join();
    Acceptors.clear();
    AcceptIo.reset();
    Ports.clear();
    IsActive = false;

    for (auto& connection : Connections()) connection->RequestStop();
    AwaitWorkersGone(std::chrono::steady_clock::now() + kStopGrace);
    // Requests still running are cancelled and answer their error; only then are sockets closed.
    for (auto& connection : Connections()) connection->FireCancel(kServiceStopping);
    AwaitWorkersGone(std::chrono::steady_clock::now() + kCancelledAnswerWait);
    for (auto& connection : Connections()) connection->ForceClose();
    {
        TMutexLock lock(Mutex);
        while (!Workers.empty()) WorkersChanged.Wait(lock);
        WatcherStop = true;
        WorkersChanged.NotifyAll();
    }
    WatcherThread.join();
    StopPool();
}

THttpServer::THttpServer() : impl_(std::make_unique<Impl>()) {}

THttpServer::~THttpServer() { SetActive(false); }

void THttpServer::SetMaxConnections(int n) {
    TMutexLock lock(impl_->Mutex);
    impl_->MaxConnections = n;
}

void THttpServer::SetIOHandler(std::shared_ptr<TTlsContext> tls) {
    TMutexLock lock(impl_->Mutex);
    impl_->Tls = std::move(tls);
}

void THttpServer::SetOnQuerySSLPort(std::function<bool(std::uint16_t)> f) {
    TMutexLock lock(impl_->Mutex);
    impl_->OnQuerySslPort = std::move(f);
}

void THttpServer::AddBinding(TBinding b) {
    TMutexLock lock(impl_->Mutex);
    impl_->Bindings.push_back(b);
}

void THttpServer::AddModule(std::unique_ptr<TWebModule> m) { impl_->Dispatcher.AddModule(std::move(m)); }

void THttpServer::ClearModules() { impl_->Dispatcher.ClearModules(); }

void THttpServer::SetErrorLog(std::function<void(const std::string&)> log) {
    impl_->Dispatcher.SetErrorLog(std::move(log));
}

void THttpServer::SetEvents(TServerEvents events) {
    TMutexLock lock(impl_->Mutex);
    impl_->Events = std::move(events);
}

void THttpServer::SetTrustedProxies(const std::vector<std::string>& addresses) {
    TTrustedProxies trusted(addresses);
    TMutexLock lock(impl_->Mutex);
    impl_->Trusted = std::move(trusted);
}

void THttpServer::SetMaxBodySize(std::uint64_t bytes) {
    TMutexLock lock(impl_->Mutex);
    impl_->MaxBodySize = bytes;
}

void THttpServer::SetHeaderTimeout(int seconds) {
    TMutexLock lock(impl_->Mutex);
    impl_->HeaderTimeout = seconds > 0 ? std::chrono::seconds(seconds) : kDefaultHeaderTimeout;
}

void THttpServer::SetBodyMinRate(int bytesPerSecond) {
    TMutexLock lock(impl_->Mutex);
    impl_->BodyMinRate = static_cast<std::uint64_t>(bytesPerSecond >= 0 ? bytesPerSecond : kDefaultBodyMinRate);
}

void THttpServer::SetActive(bool active) {
    if (active == impl_->IsActive) return;
    if (active) {
        impl_->Activate();
    } else {
        impl_->Deactivate();
    }
}

bool THttpServer::Active() const { return impl_->IsActive; }

std::vector<std::uint16_t> THttpServer::BoundPorts() const { return impl_->Ports; }

}  // namespace quillon::http
