/*
 * Sends one HTTP/1.1 request over a new connection, reads until the stream ends or fails, and only
 * then parses what arrived. Send drives this: ConnectTcp opens the socket, ComposeRequest or the
 * caller's raw text supplies the bytes, ExchangeTls or the plain helpers move them, and
 * ParseResponse turns the answer into an HttpResult. As reading stops at the end of the stream, a
 * composed request asks the server to close unless the caller sets Connection. TlsResumption is
 * the state that outlives a request. TestConnection uses the same socket helpers for a connection
 * the test holds open.
 */
#include "support/HttpTestClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/Ascii.h"

namespace quillon::testing {

namespace {

// Tries the resolved addresses in turn until one connects. A failed attempt puts fd back to -1,
// which keeps the loop going, so -1 at the end means that no address worked. The caller owns the
// returned descriptor and must close it.
int ConnectTcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
               const std::string& source = {}) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (auto* ai = found; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0) continue;
        // Splits milliseconds into the two fields: 1500 ms gives tv_sec 1 and tv_usec 500000. The
        // limit holds for each blocking call, not for the whole exchange, and zero means no limit.
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // A TLS handshake's last flight and the request go out as separate writes: without this,
        // the second waits for the acknowledgement of the first (delayed up to 40 ms).
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The source address has to be bound before connect, which would otherwise choose one
        // itself. A failure here only gives up this candidate, for instance an IPv6 target with an
        // IPv4 source, and the next is tried.
        if (!source.empty()) {
            addrinfo* local = nullptr;
            const bool bound = getaddrinfo(source.c_str(), nullptr, &hints, &local) == 0 &&
                               bind(fd, local->ai_addr, local->ai_addrlen) == 0;
            if (local) freeaddrinfo(local);
            if (!bound) {
                close(fd);
                fd = -1;
                continue;
            }
        }
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

bool WriteAllPlain(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes: if it takes 60 of 100, the loop goes on with the
        // other 40. MSG_NOSIGNAL turns a write to a closed connection into an error return instead
        // of a SIGPIPE that would end the test process.
        const auto n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Returns the error text, or "" after a clean end of stream.
std::string ReadAllPlain(int fd, std::string& out) {
    char buffer[65536];
    while (true) {
        const auto n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return {};
        // A timeout also ends up here. What arrived before the failure stays in `out`, so the
        // caller can still parse it.
        if (n < 0) return std::string("read failed: ") + std::strerror(errno);
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string ComposeRequest(const HttpTestRequest& request) {
    auto has = [&](std::string_view name) {
        for (const auto& [n, v] : request.headers) {
            if (ascii::EqualsIgnoreCase(n, name)) return true;
        }
        return false;
    };
    std::string text = request.method + " " + request.path + " HTTP/1.1\r\n";
    if (!has("Host")) {
        // A colon in the host marks an IPv6 literal, which needs brackets to keep it apart from
        // the port: "::1" with port 8080 becomes "[::1]:8080".
        const bool v6 = request.host.find(':') != std::string::npos;
        text += "Host: " + (v6 ? "[" + request.host + "]" : request.host) + ":" + std::to_string(request.port) + "\r\n";
    }
    for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
    // A POST or PUT without a body still announces "Content-Length: 0", while a GET without one
    // announces nothing. A Transfer-Encoding from the caller suppresses the length, since the body
    // must then already carry its own framing.
    const bool wantsLength = !request.body.empty() || request.method == "POST" || request.method == "PUT";
    if (wantsLength && !has("Content-Length") && !has("Transfer-Encoding"))
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    if (!has("Connection")) text += "Connection: close\r\n";
    text += "\r\n";
    return text + request.body;
}

std::string OpenSslError(const char* what) {
    std::string text = what;
    // Reports the oldest queued error, then empties the queue so that leftovers are not blamed for
    // a later failure. With an empty queue the text is just `what`.
    if (const auto code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += std::string(": ") + buffer;
    }
    ERR_clear_error();
    return text;
}

// The subject of the certificate the server presented, in OpenSSL's one-line form.
std::string PeerCertificateSubject(SSL* ssl) {
    // The get1 call hands over a reference that must be freed. The subject name belongs to the
    // certificate, so the certificate has to live until the name has been copied out.
    std::unique_ptr<X509, decltype(&X509_free)> certificate(SSL_get1_peer_certificate(ssl), X509_free);
    if (!certificate) return {};
    char buffer[512];
    return X509_NAME_oneline(X509_get_subject_name(certificate.get()), buffer, sizeof buffer);
}

using TlsContextPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

TlsContextPtr NewClientContext(TlsVersion version) {
    TlsContextPtr ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return ctx;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // Equal minimum and maximum pin the handshake to one version; Any keeps the library's own
    // range.
    if (version == TlsVersion::Tls12Only) {
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    } else if (version == TlsVersion::Tls13Only) {
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
    }
    return ctx;
}

}  // namespace

// The header only declares this type, so tests can pass it around without including OpenSSL. Both
// members start empty and are filled by ExchangeTls.
class TlsResumption {
public:
    TlsContextPtr Context{nullptr, SSL_CTX_free};
    std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> Session{nullptr, SSL_SESSION_free};
};

std::shared_ptr<TlsResumption> NewTlsResumption() { return std::make_shared<TlsResumption>(); }

namespace {

// Sends and reads over TLS; returns the error text or "".
std::string ExchangeTls(int fd, const HttpTestRequest& request, const std::string& bytes, std::string& out,
                        std::string& peerSubject, bool& resumed) {
    TlsResumption* kept = request.tlsResumption.get();
    TlsContextPtr own(nullptr, SSL_CTX_free);
    // The context is made on first use and then kept, so the tlsVersion of the first request holds
    // for later ones sharing the object. Without such an object the context lasts for this call
    // only.
    if (kept && !kept->Context) kept->Context = NewClientContext(request.tlsVersion);
    if (!kept) own = NewClientContext(request.tlsVersion);
    SSL_CTX* ctx = kept ? kept->Context.get() : own.get();
    if (!ctx) return OpenSslError("SSL_CTX_new failed");
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), SSL_free);
    // The descriptor stays the caller's: freeing the SSL object does not close it.
    SSL_set_fd(ssl.get(), fd);
    // A session can only be offered before the handshake. The server may decline it, and a full
    // handshake follows, so `resumed` is asked of OpenSSL afterwards.
    if (kept && kept->Session) SSL_set_session(ssl.get(), kept->Session.get());
    if (SSL_connect(ssl.get()) != 1) return OpenSslError("TLS handshake failed");
    resumed = SSL_session_reused(ssl.get()) == 1;
    if (kept) kept->Session.reset(SSL_get1_session(ssl.get()));
    peerSubject = PeerCertificateSubject(ssl.get());
    std::string_view pending = bytes;
    while (!pending.empty()) {
        const int n = SSL_write(ssl.get(), pending.data(), static_cast<int>(pending.size()));
        if (n <= 0) return OpenSslError("TLS write failed");
        pending.remove_prefix(static_cast<std::size_t>(n));
    }
    char buffer[65536];
    while (true) {
        const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        const int error = SSL_get_error(ssl.get(), n);
        // Only the peer's TLS close message counts as a clean end. A connection that just drops is
        // an error, yet the bytes read so far remain in `out` and Send decides whether they form a
        // complete answer.
        if (error == SSL_ERROR_ZERO_RETURN) {
            SSL_shutdown(ssl.get());
            return {};
        }
        return OpenSslError("TLS read failed");
    }
}

// Accepts hex digits only, with no blanks, sign or prefix: "1a" gives 1 * 16 + 10 = 26. `ok` tells
// a real zero from empty or bad text, which also return 0.
std::size_t ParseHex(std::string_view text, bool& ok) {
    std::size_t value = 0;
    ok = !text.empty();
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else { ok = false; return 0; }
        value = value * 16 + static_cast<std::size_t>(digit);
    }
    return value;
}

// Consumes `data` from the front. For "4\r\nabcd\r\n0\r\n\r\n" it drops the 3 bytes of the size
// line, takes "abcd", drops 6 bytes, then meets size 0 and the empty line. On an error the chunks
// decoded so far stay in the result.
void DecodeChunked(std::string_view data, HttpResult& result) {
    result.body.reserve(data.size());
    while (true) {
        const auto lineEnd = data.find("\r\n");
        if (lineEnd == std::string_view::npos) { result.error = "chunked body ends without the terminating chunk"; return; }
        auto sizeText = data.substr(0, lineEnd);
        // Cuts off a chunk extension: "1a;x=y" leaves "1a". Without a semicolon find returns npos
        // and the text stays whole.
        sizeText = sizeText.substr(0, sizeText.find(';'));
        bool ok = false;
        const auto size = ParseHex(sizeText, ok);
        if (!ok) { result.error = "bad chunk size line"; return; }
        data.remove_prefix(lineEnd + 2);
        if (size == 0) {
            result.terminatingChunk = true;
            // Trailer fields, each "name: value" on a line, up to the empty line.
            for (auto end = data.find("\r\n"); end != 0; end = data.find("\r\n")) {
                // The colon is searched in all remaining data, so one beyond `end` belongs to a
                // later line and this line has none. For "a: b\r\n\r\n", end is 4 and colon 1, the
                // value is "b", and dropping 6 bytes leaves the empty line that ends the loop.
                const auto colon = data.find(':');
                if (end == std::string_view::npos || colon > end) {
                    result.error = "terminating chunk not followed by an empty line";
                    return;
                }
                result.trailers.emplace_back(std::string(data.substr(0, colon)),
                                             std::string(ascii::TrimBlanks(data.substr(colon + 1, end - colon - 1))));
                data.remove_prefix(end + 2);
            }
            return;
        }
        // The data and its closing CRLF must both be there before the chunk is recorded, so a
        // cut-off chunk adds nothing to the body or the sizes.
        if (data.size() < size + 2 || data.substr(size, 2) != "\r\n") { result.error = "truncated chunk"; return; }
        result.chunkSizes.push_back(size);
        result.body.append(data.substr(0, size));
        data.remove_prefix(size + 2);
    }
}

}  // namespace

// An absent header and one with an empty value both give ""; HasHeader tells them apart.
std::string HttpResult::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (ascii::EqualsIgnoreCase(n, name)) return v;
    }
    return {};
}

std::string HttpResult::Trailer(std::string_view name) const {
    for (const auto& [n, v] : trailers) {
        if (ascii::EqualsIgnoreCase(n, name)) return v;
    }
    return {};
}

bool HttpResult::HasHeader(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (ascii::EqualsIgnoreCase(n, name)) return true;
    }
    return false;
}

HttpResult ParseResponse(std::string raw, bool headRequest) {
    HttpResult result;
    // The views below point into result.raw, so it must be filled first and left unchanged while
    // parsing.
    result.raw = std::move(raw);
    std::string_view rest = result.raw;
    while (true) {
        // Each pass takes one header block. A lone interim answer leaves nothing for the next
        // pass, which then reports a connection closed without an answer.
        const auto headEnd = rest.find("\r\n\r\n");
        if (headEnd == std::string_view::npos) {
            result.error = rest.empty() ? "connection closed without an answer" : "incomplete header block";
            return result;
        }
        const auto head = rest.substr(0, headEnd);
        rest.remove_prefix(headEnd + 4);
        const auto lineEnd = head.find("\r\n");
        const auto statusLine = head.substr(0, lineEnd);
        // "HTTP/1.1 200" is exactly 12 characters: the status digits start at offset 9, and a
        // reason, if present, at 13.
        if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12) {
            result.error = "bad status line";
            return result;
        }
        result.status = std::stoi(std::string(statusLine.substr(9, 3)));
        result.reason = std::string(statusLine.size() > 13 ? statusLine.substr(13) : "");
        // Drops the fields of an interim answer, so that only those of the final one remain.
        result.headers.clear();
        // A block with a status line alone has no line end; adding 2 to npos would wrap round and
        // take the status line for a field.
        auto fields = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
        while (!fields.empty()) {
            const auto end = fields.find("\r\n");
            const auto line = fields.substr(0, end);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) {
                result.error = "bad header line";
                return result;
            }
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            result.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
            // The last field has no CRLF of its own, because the block was cut before the blank
            // line.
            if (end == std::string_view::npos) break;
            fields.remove_prefix(end + 2);
        }
        if (result.status >= 200) break;  // an interim answer (100 Continue) precedes the real one
    }
    // The order matters: HEAD overrides any announced length, and chunked framing wins over
    // Content-Length. With neither, the body runs to the end of the stream. Bytes that wrongly
    // follow a HEAD answer are kept in the body, where a test can see them.
    if (headRequest) {
        result.body = std::string(rest);
    } else if (ascii::EqualsIgnoreCase(result.Header("Transfer-Encoding"), "chunked")) {
        result.chunked = true;
        DecodeChunked(rest, result);
    } else if (result.HasHeader("Content-Length")) {
        const auto length = std::stoull(result.Header("Content-Length"));
        // A short body is kept along with the error. Bytes beyond the length are left out of the
        // body and appear only in `raw`.
        if (rest.size() < length) result.error = "body shorter than its Content-Length";
        result.body = std::string(rest.substr(0, length));
    } else {
        result.body = std::string(rest);
    }
    return result;
}

HttpResult Send(const HttpTestRequest& request) {
    const int fd = ConnectTcp(request.host, request.port, request.timeout, request.source);
    if (fd < 0) {
        HttpResult failed;
        failed.error = "connect failed";
        return failed;
    }
    // An empty `raw` still counts as set and sends nothing.
    const std::string bytes = request.raw ? *request.raw : ComposeRequest(request);
    std::string received;
    std::string transportError;
    std::string peerSubject;
    bool resumed = false;
    if (request.tls) {
        transportError = ExchangeTls(fd, request, bytes, received, peerSubject, resumed);
    } else if (!WriteAllPlain(fd, bytes)) {
        // The error text must be taken before reading, which can overwrite errno. Reading still
        // makes sense after a failed write, as a server may answer and close before it has taken
        // the whole request.
        transportError = std::string("write failed: ") + std::strerror(errno);
        ReadAllPlain(fd, received);
    } else {
        transportError = ReadAllPlain(fd, received);
    }
    close(fd);
    // With raw bytes the `method` field says nothing about what was sent, so the answer is never
    // treated as one to HEAD.
    HttpResult result = ParseResponse(std::move(received), !request.raw && ascii::EqualsIgnoreCase(request.method, "HEAD"));
    result.peerCertificateSubject = std::move(peerSubject);
    result.tlsResumed = resumed;
    // A reset after a complete answer (the server closing with unread input) is not a failure.
    if (!result.ok() && !transportError.empty()) result.error = transportError + " (" + result.error + ")";
    return result;
}

std::string Inflate(std::string_view compressed) {
    z_stream stream{};
    // 15 allows the largest window, and adding 32 makes zlib detect a zlib or gzip header by
    // itself.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char buffer[65536];
    int result;
    // Goes on while input is left or the output buffer came back full, since a full buffer may
    // mean that more output is waiting inside zlib.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            // The stream has no owner that would release it, so it must be ended before the throw.
            inflateEnd(&stream);
            throw std::runtime_error("inflate failed: bad compressed data");
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (result != Z_STREAM_END && (stream.avail_in > 0 || stream.avail_out == 0));
    inflateEnd(&stream);
    // Input that runs out before the end marker is an error, even though everything up to there
    // was decoded.
    if (result != Z_STREAM_END) throw std::runtime_error("inflate failed: truncated compressed data");
    return out;
}

// A failed connect does not throw: fd_ stays -1, connected() is false, Write returns false and the
// reads return "".
TestConnection::TestConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
    : fd_(ConnectTcp(host, port, timeout)) {}

TestConnection::~TestConnection() { Close(); }

bool TestConnection::Write(std::string_view bytes) { return fd_ >= 0 && WriteAllPlain(fd_, bytes); }

std::string TestConnection::ReadAll() {
    std::string out;
    if (fd_ >= 0) ReadAllPlain(fd_, out);
    return out;
}

std::string TestConnection::Read(std::size_t size) {
    std::string out(size, '\0');
    // MSG_WAITALL keeps recv waiting until `size` bytes are in, unless the peer closes, an error
    // occurs or the timeout passes. The buffer is then cut to what really came.
    const auto n = fd_ >= 0 ? recv(fd_, out.data(), size, MSG_WAITALL) : 0;
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

void TestConnection::Close() {
    if (fd_ >= 0) close(fd_);
    // Makes a second Close, such as the destructor's after an explicit one, do nothing; otherwise
    // it could close a descriptor number already reused elsewhere.
    fd_ = -1;
}

HttpResult SendTo(std::uint16_t port, const std::string& method, const std::string& path, TestHeaders headers,
                  std::string body, const std::string& host) {
    HttpTestRequest request;
    request.host = host;
    request.port = port;
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    request.body = std::move(body);
    return Send(request);
}

}  // namespace quillon::testing
