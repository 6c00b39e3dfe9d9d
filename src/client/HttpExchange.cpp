/*
 * Sends one HTTP POST over a fresh TCP or TLS connection and hands out the answer piece by piece,
 * so a long body is not gathered in memory. Constructing the exchange connects, sends head and
 * body, and reads to the end of the answer's header; body reads then go to the socket only when
 * the bytes already received yield nothing. The socket stays blocking: kernel time-outs bound each
 * wait, and the cancel switch can shut it down from another thread. Trailer fields arrive after
 * the body, so asking for one uses up whatever body is left.
 */
#include "client/HttpExchange.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <cstring>

#include "client/ClientError.h"

namespace quillon::client {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t kReceiveBlock = 65536;

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, because
// SSL_get_error and ERR_peek_error would take a stale entry for a new failure.
std::string OpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no details";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// An IPv6 address counts only without brackets, as inet_pton refuses them.
bool IsIpAddress(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// "30 s", or "1500 ms" for a time that is no whole number of seconds.
std::string DurationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// Blocking calls on the socket give up after `limit` (0: never): SO_RCVTIMEO bounds receiving,
// SO_SNDTIMEO sending and connect(2).
bool Limit(int socket, int option, std::chrono::milliseconds limit) {
    // 1500 ms becomes 1 s and 500000 microseconds; tv_usec has to stay below one million.
    const timeval wait{static_cast<time_t>(limit.count() / 1000),
                       static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    return ::setsockopt(socket, SOL_SOCKET, option, &wait, sizeof wait) == 0;
}

// "connection: close" limits the connection to this one exchange, so the server's closing can mark
// the end of an answer that states no length.
std::string RequestHead(const TServerUrl& url, const THttpRequest& request) {
    std::string head = "POST " + request.Path + " HTTP/1.1\r\nhost: " + url.HostHeader() +
                       "\r\ncontent-length: " + std::to_string(request.Body.size()) + "\r\nconnection: close\r\n";
    for (const auto& [name, value] : request.Headers) head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

}  // namespace

// Owns the socket and the TLS objects, but only refers to the cancel switch, which must outlive
// it. Its destructor also cleans up when a later step of the exchange's constructor throws.
struct THttpExchange::TImpl {
    TImpl(const TServerUrl& url, const TTlsOptions& tls, const TTimeouts& timeouts, TCancelSwitch& cancel)
        : url(url), tls(tls), timeouts(timeouts), cancel(cancel) {
        if (timeouts.Connect.count() < 0 || timeouts.Read.count() < 0)
            throw EClientError("a time-out cannot be negative");
        // Beast caps a body's size by default; answers here are passed on in pieces and may be
        // longer.
        parser.body_limit(boost::none);
    }

    ~TImpl() {
        // Detached before the close: the system may reuse the descriptor number at once, and a
        // late Cancel() would then shut down a stranger's socket.
        cancel.Detach();
        if (ssl) SSL_free(ssl);
        if (context) SSL_CTX_free(context);
        if (socket < 0) return;
        // An answer left unread is abandoned with a reset: a plain close would leave the server
        // blocked on a full window, still running the statement, until TCP gives up.
        if (!parser.is_done()) {
            const linger abort{1, 0};
            ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(socket);
    }

    // A cancel shows up as an ordinary socket error, so the flag is asked first to tell the two
    // apart.
    [[noreturn]] void Fail(const std::string& what) const {
        if (cancel.Cancelled()) throw ECancelledError();
        throw EConnectionError(what);
    }

    [[noreturn]] void FailSilent() const {
        Fail("the server " + url.HostHeader() + " was silent for " + DurationText(timeouts.Read) + " (read time-out)");
    }

    // Whether the call on the connection that just failed (with `result`, for TLS) gave up
    // waiting for the server.
    bool Stalled(int result) const {
        // An expired socket time-out sets EAGAIN, which OpenSSL reports as WANT_READ or
        // WANT_WRITE. This must run before another call changes errno or the OpenSSL error queue.
        if (!ssl) return errno == EAGAIN || errno == EWOULDBLOCK;
        const int error = SSL_get_error(ssl, result);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    }

    void Connect() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(url.Port);
        if (const int rc = getaddrinfo(url.Host.c_str(), port.c_str(), &hints, &found); rc != 0)
            Fail("cannot resolve " + url.Host + ": " + gai_strerror(rc));
        std::string lastError = "no address";
        // Tries the resolved addresses in order until one connects. The connect time-out holds for
        // each address: two silent ones at 5 s take about 10 s.
        for (addrinfo* a = found; a && socket < 0; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            // Attached before connect(2), so that Cancel() can also interrupt a connection
            // attempt.
            cancel.Attach(fd);
            if (Limit(fd, SO_SNDTIMEO, timeouts.Connect) && ::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                socket = fd;
                break;
            }
            // On Linux a connect(2) that runs out of SO_SNDTIMEO fails with EINPROGRESS. The text
            // is built before the close below can change errno.
            lastError = errno == EINPROGRESS
                            ? "no connection within " + DurationText(timeouts.Connect) + " (connect time-out)"
                            : std::strerror(errno);
            cancel.Detach();
            ::close(fd);
        }
        freeaddrinfo(found);
        // A Cancel() that came before a socket was attached had nothing to shut down and left only
        // the flag, which is caught here.
        if (cancel.Cancelled()) throw ECancelledError();
        if (socket < 0) Fail("cannot connect to " + url.HostHeader() + ": " + lastError);
        // Replaces the connect time-out. The limit holds for a single wait, not for the whole
        // answer, and covers the TLS handshake too.
        if (!Limit(socket, SO_SNDTIMEO, timeouts.Read) || !Limit(socket, SO_RCVTIMEO, timeouts.Read))
            Fail(std::string("cannot set the read time-out: ") + std::strerror(errno));
        if (url.Tls) Handshake();
    }

    void Handshake() {
        context = SSL_CTX_new(TLS_client_method());
        if (!context) Fail("TLS: " + OpenSslError());
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        // A given CA file takes the place of the system's certificates; it does not add to them.
        const int loaded = tls.CaFile.empty() ? SSL_CTX_set_default_verify_paths(context)
                                              : SSL_CTX_load_verify_locations(context, tls.CaFile.c_str(), nullptr);
        if (loaded != 1) Fail("TLS: cannot load trusted certificates " + tls.CaFile + ": " + OpenSslError());
        ssl = SSL_new(context);
        if (!ssl || SSL_set_fd(ssl, socket) != 1) Fail("TLS: " + OpenSslError());
        // Server name indication carries host names only, so an IP address is not sent; it is
        // matched against the certificate's address entries instead.
        if (IsIpAddress(url.Host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.Host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, url.Host.c_str());
            SSL_set1_host(ssl, url.Host.c_str());
        }
        if (const int rc = SSL_connect(ssl); rc != 1) {
            if (Stalled(rc)) FailSilent();
            // The verification result names what is wrong with the certificate, where the error
            // queue says only that verification failed.
            const long verify = SSL_get_verify_result(ssl);
            Fail("TLS handshake with " + url.HostHeader() + " failed: " +
                 (verify != X509_V_OK ? X509_verify_cert_error_string(verify) : OpenSslError()));
        }
    }

    void SendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            long sent = 0;
            if (ssl) {
                // SSL_write takes an int length, so a larger body goes out in portions of at most
                // 1 GiB.
                sent = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
            } else {
                // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a
                // SIGPIPE that would end the process.
                sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR && !cancel.Cancelled()) continue;
            }
            if (sent <= 0 && Stalled(static_cast<int>(sent))) FailSilent();
            if (sent <= 0) Fail("cannot send the request to " + url.HostHeader() + ": " + std::strerror(errno));
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // More answer bytes into `input`; false when the server has closed the connection.
    bool Receive() {
        char block[kReceiveBlock];
        for (;;) {
            long got = 0;
            if (ssl) {
                got = SSL_read(ssl, block, sizeof block);
                if (got <= 0) {
                    const int error = SSL_get_error(ssl, static_cast<int>(got));
                    if (error == SSL_ERROR_ZERO_RETURN) return false;
                    // Servers that close without a TLS close_notify end the answer just as well.
                    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) return false;
                    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) FailSilent();
                    Fail("cannot read the answer of " + url.HostHeader() + ": " + OpenSslError());
                }
            } else {
                got = ::recv(socket, block, sizeof block, 0);
                if (got < 0 && errno == EINTR && !cancel.Cancelled()) continue;
                if (got < 0 && Stalled(0)) FailSilent();
                if (got < 0) Fail("cannot read the answer of " + url.HostHeader() + ": " + std::strerror(errno));
                // The shutdown done by Cancel() makes recv return 0, just like a server that has
                // closed; without this check a cancelled answer could pass for a complete one.
                if (got == 0 && cancel.Cancelled()) throw ECancelledError();
                if (got == 0) return false;
            }
            input.append(block, static_cast<std::size_t>(got));
            return true;
        }
    }

    // Feeds the parser what has arrived, with `out` as the room for body bytes; returns how many
    // body bytes it produced. Reads more from the connection only when nothing is produced.
    std::size_t Parse(char* out, std::size_t size) {
        for (;;) {
            if (parser.is_done()) return 0;
            // The parser writes body bytes straight to `out` and lowers body.size by as many. The
            // caller's buffer may differ on each call, so both are set anew.
            auto& body = parser.get().body();
            body.data = out;
            body.size = size;
            boost::system::error_code error;
            if (!input.empty()) {
                const std::size_t used = parser.put(boost::asio::buffer(input), error);
                // What the parser did not take stays in `input` for the next round or the next
                // call.
                input.erase(0, used);
                // With room for 4096 bytes and body.size at 4000 afterwards, 96 were produced.
                const std::size_t produced = size - body.size;
                // Neither is a failure: need_more means an element is still incomplete,
                // need_buffer that `out` is full.
                if (error && error != http::error::need_more && error != http::error::need_buffer)
                    Fail("malformed answer from " + url.HostHeader() + ": " + error.message());
                // Without a buffer the caller wants just the header, so its end is enough to
                // return.
                if (produced > 0 || (out == nullptr && parser.is_header_done())) return produced;
                // The parser may stop between elements, for example after the header; the rest of
                // `input` is tried before waiting on the socket.
                if (used > 0 && error != http::error::need_more) continue;
            }
            if (!Receive()) {
                // Closing properly ends a body of unstated length; one cut short of its
                // content-length or last chunk gives an error.
                parser.put_eof(error);
                if (error) Fail("the answer of " + url.HostHeader() + " ends early: " + error.message());
                return size - body.size;
            }
        }
    }

    TServerUrl url;
    TTlsOptions tls;
    TTimeouts timeouts;
    TCancelSwitch& cancel;
    int socket = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    std::string input;
    http::response_parser<http::buffer_body> parser;
};

THttpExchange::THttpExchange(const TServerUrl& url, const TTlsOptions& tls, const TTimeouts& timeouts,
                             const THttpRequest& request, TCancelSwitch& cancel)
    : impl_(std::make_unique<TImpl>(url, tls, timeouts, cancel)) {
    impl_->Connect();
    impl_->SendAll(RequestHead(url, request));
    impl_->SendAll(request.Body);
    while (!impl_->parser.is_header_done()) impl_->Parse(nullptr, 0);
}

// Defined here because deleting the implementation needs its complete type.
THttpExchange::~THttpExchange() = default;

int THttpExchange::Status() const noexcept { return static_cast<int>(impl_->parser.get().result_int()); }

// An absent field and an empty one both give an empty string; the name's case does not matter.
std::string THttpExchange::Header(std::string_view name) const {
    const auto& fields = impl_->parser.get();
    const auto found = fields.find(boost::beast::string_view(name.data(), name.size()));
    return found == fields.end() ? std::string() : std::string(found->value());
}

// Reads and discards the remaining body, so call it after the body has been used. A failure on the
// way, a cancel included, gives an empty string.
std::string THttpExchange::Trailer(std::string_view name) {
    char rest[4096];
    try {
        while (Read(rest, sizeof rest) != 0) {
        }
    } catch (const EClientError&) {
        return {};
    }
    return Header(name);  // the parser adds trailer fields to the header's
}

std::size_t THttpExchange::Read(char* out, std::size_t size) {
    // Without room the parser could produce nothing, and Parse would go on receiving into `input`.
    if (size == 0) return 0;
    return impl_->Parse(out, size);
}

}  // namespace quillon::client
