#pragma once
// A small raw HTTP/1.1 client for tests: one request per connection over plain TCP or TLS,
// reading until the server closes, then parsing status, headers and body (chunked bodies are
// decoded and their chunk sizes recorded). Nothing here hides what went over the wire: the
// raw bytes are kept too.
//
//   HttpTestRequest r;  r.port = port;  r.method = "POST";  r.path = "/open";
//   r.headers = {{"remdb-db-id", id}};  r.body = bytes;
//   HttpResult res = Send(r);          // res.status, res.Header("content-type"), res.body
//
// Set `raw` to send exactly those bytes instead of a composed request (malformed requests).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::testing {

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

enum class TlsVersion { Any, Tls12Only, Tls13Only };

// What a client that resumes TLS sessions keeps from one connection to the next: its TLS context
// and the session (with its ticket) of its last handshake. One per thread; see HttpTestRequest.
class TlsResumption;
std::shared_ptr<TlsResumption> NewTlsResumption();

struct HttpTestRequest {
    std::string host = "127.0.0.1";  // "::1" for IPv6
    std::uint16_t port = 0;
    bool tls = false;  // no certificate verification: tests use throwaway certificates
    TlsVersion tlsVersion = TlsVersion::Any;
    std::string method = "GET";
    std::string path = "/";
    // Sent as given. "Host", "Connection: close" and, for a body or a POST/PUT, "Content-Length"
    // are added unless present.
    TestHeaders headers;
    std::string body;
    std::optional<std::string> raw;
    std::chrono::milliseconds timeout{60000};
    std::string source;  // the local address to connect from (a loopback one, say); empty: any
    // TLS: offer the session of the previous request made with the same object, and keep this
    // one's for the next; empty: a fresh context and a full handshake every time.
    std::shared_ptr<TlsResumption> tlsResumption;
};

struct HttpResult {
    // Transport outcome: `error` is empty when a complete answer arrived; otherwise it says
    // what failed (connect, TLS handshake, read, malformed answer).
    std::string error;
    std::string raw;  // every byte received
    int status = 0;
    std::string reason;
    TestHeaders headers;
    std::string body;  // chunked framing removed
    bool chunked = false;
    std::vector<std::size_t> chunkSizes;  // sizes of the data chunks, without the terminating one
    bool terminatingChunk = false;
    TestHeaders trailers;  // fields after the terminating chunk
    // TLS: the subject of the certificate the server presented ("/CN=localhost"); "" otherwise.
    std::string peerCertificateSubject;
    bool tlsResumed = false;  // the server took the offered session

    bool ok() const { return error.empty(); }
    // First value of the header (names compared ignoring ASCII case); "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    // First value of the trailer field; "" when absent.
    std::string Trailer(std::string_view name) const;
};

HttpResult Send(const HttpTestRequest& request);
// Send to `host` (127.0.0.1 unless given) at `port`, with the other defaults of HttpTestRequest.
HttpResult SendTo(std::uint16_t port, const std::string& method, const std::string& path, TestHeaders headers = {},
                  std::string body = {}, const std::string& host = "127.0.0.1");

// Splits an answer into status, headers and body; sets `error` when it is not a complete answer.
// The answer to a HEAD request has no body whatever its Content-Length says.
HttpResult ParseResponse(std::string raw, bool headRequest = false);

// Undoes zlib or gzip compression (detected from the header); throws std::runtime_error on bad data.
std::string Inflate(std::string_view compressed);

// A connection kept open by the test (for limits and slow clients). Plain TCP only.
class TestConnection {
public:
    TestConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
    ~TestConnection();
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool Write(std::string_view bytes);
    // Reads until the peer closes (or the timeout passes); returns what arrived.
    std::string ReadAll();
    // Reads exactly `size` bytes, or fewer when the peer closes or the timeout passes.
    std::string Read(std::size_t size);
    void Close();

private:
    int fd_ = -1;
};

}  // namespace quillon::testing
