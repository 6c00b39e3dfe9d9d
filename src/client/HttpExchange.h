#pragma once
// One HTTP/1.1 request and its answer, over a connection of its own: the server closes every
// connection after its answer, so nothing is kept between requests. The constructor connects
// (plain TCP or TLS), sends the request and reads the answer's status line and headers; the body
// is then read piece by piece, with the chunked framing removed, so an answer of any size passes
// through a small buffer.
//
// TLS verifies the server's certificate against the system's trusted certificates, or against
// the certificates in TTlsOptions::CaFile, and checks that it was issued for the host of the URL
// (name or IP address). There is deliberately no switch to skip the check.
//
// Failures raise EConnectionError, also a time-out (see TTimeouts); a request cancelled through
// the TCancelSwitch raises ECancelledError. Writing to a connection the server has closed never
// raises SIGPIPE for plain connections; a program using TLS should ignore SIGPIPE.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/ByteSource.h"
#include "client/CancelSwitch.h"
#include "client/ServerUrl.h"

namespace quillon::client {

struct TTlsOptions {
    std::string CaFile;  // PEM file of trusted certificates; empty: the system's
};

// How long a request waits for the server. Connect bounds the making of the connection (for each
// address of the host); Read bounds any silence after it: no answer bytes arriving, or no request
// bytes taken, for that long ends the request. An answer that keeps arriving is never cut,
// however long it takes. Zero waits without limit.
struct TTimeouts {
    std::chrono::milliseconds Connect{30'000};
    std::chrono::milliseconds Read{30'000};
};

struct THttpRequest {
    std::string Path = "/";
    // Sent as given, after "host", "content-length" and "connection: close".
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;  // always sent with POST
};

class THttpExchange final : public TByteSource {
public:
    // Raises EClientError for a negative time-out.
    THttpExchange(const TServerUrl& url, const TTlsOptions& tls, const TTimeouts& timeouts,
                  const THttpRequest& request, TCancelSwitch& cancel);
    ~THttpExchange() override;
    THttpExchange(const THttpExchange&) = delete;
    THttpExchange& operator=(const THttpExchange&) = delete;

    int Status() const noexcept;
    // The value of a response header (name compared ignoring case); "" when absent.
    std::string Header(std::string_view name) const;
    // The value of a trailer field of a chunked answer: reads the rest of the body first (and
    // drops it); "" when absent or when the rest cannot be read.
    std::string Trailer(std::string_view name);
    std::size_t Read(char* out, std::size_t size) override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace quillon::client
