#pragma once
// The HTTP/1.1 listener: bindings per address family, an optional TLS decision per port, a
// connection limit, and a pool of worker threads; each accepted connection serves exactly one
// request and then closes.
//
// Threads: worker threads accept for themselves, each on one listening socket, and serve what
// they accepted to the end on their own thread (the module runs there); no thread hands a
// connection to another. At most twice the hardware threads serve at once (threads busy for 10 ms
// with a long statement, a stream or a slow client do not count); below that a socket always
// keeps a thread waiting for its next connection, above it connections wait in the backlog for
// the next thread that finishes (TWorkerPool). Threads are reused; beyond two idle ones per
// socket a thread ends after 10 s without a connection. One watcher thread notices clients that
// close their connection while their request runs.
// Time limits: the request header block must arrive within the header timeout of the accept
// (TLS handshake included), the body at the minimum rate, and every write must make progress
// within 60 s; a client that stalls longer loses its connection.
// Cancellation: while a module handles a request, the request's Cancellation() fires with "the
// client disconnected" when the client closes its connection (noticed within about 0.2 s) or
// stops accepting the answer, and with "the service is stopping" when the stop grace ends.
// Deactivation: stops accepting, closes connections that are still waiting for their request,
// lets requests that already run finish for 10 s, then fires their cancellation and gives their
// (error) answers 4 s more before their sockets are closed, and returns once every worker thread
// has ended.
// Peer addresses: IPv6 listeners accept IPv6 only (an IPv4 binding on the same port serves
// IPv4), so a peer is reported in its own family ("127.0.0.1", "::1").

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/WebModule.h"

namespace quillon::http {

enum class TAddressFamily { IPv4, IPv6 };

// Listens on every address of the family, or only on `Address` (an IP address of that family)
// when it is set; port 0 asks the operating system for a free port.
struct TBinding {
    TBinding(TAddressFamily family, std::uint16_t port, std::string address = {})
        : Family(family), Port(port), Address(std::move(address)) {}

    TAddressFamily Family;
    std::uint16_t Port;
    std::string Address;
};

// OpenSSL server context: TLS 1.2 only, certificate chain and private key from PEM files, no
// client certificates requested, no pass phrase for the key.
class TTlsContext;
// Throws quillon::Exception with OpenSSL's reason when a file cannot be read or the key does not
// match the certificate.
std::shared_ptr<TTlsContext> CreateTlsContext(const std::string& certFile, const std::string& keyFile);

// What the server reports as it works, for counting. Each is called on the server's own threads
// and must return at once.
struct TServerEvents {
    std::function<void()> ConnectionRefused;       // closed unanswered over the connection limit
    std::function<void(std::uint64_t)> BytesSent;  // of a module's answer written to its client
};

class THttpServer {
public:
    THttpServer();
    ~THttpServer();  // deactivates
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Beyond `n` open connections a new one is accepted and closed at once without a byte
    // written. <= 0: no limit.
    void SetMaxConnections(int n);
    // Makes TLS available; which connections use it is decided per local port. May be called
    // while active to replace the certificate and key: connections accepted afterwards use the
    // new context, connections in progress keep the one they started with.
    void SetIOHandler(std::shared_ptr<TTlsContext> tls);
    // Asked, when TLS is available, for each accepted connection with the local port that
    // accepted it: true = TLS. Without a handler every connection uses TLS once it is available.
    void SetOnQuerySSLPort(std::function<bool(std::uint16_t localPort)> f);
    void AddBinding(TBinding b);
    void AddModule(std::unique_ptr<TWebModule> m);  // the dispatcher owns it
    void ClearModules();                              // frees them
    // Receives "Exception on process requesting. <kind>: <message>" for each error that escapes
    // a module; may be called on any worker thread.
    void SetErrorLog(std::function<void(const std::string&)> log);
    void SetEvents(TServerEvents events);
    // Request bodies beyond this size are answered 413 and the connection closed. Default 512 MiB.
    // Peers (proxies) whose word on the client's address is taken: their PROXY protocol header
    // (version 2), else the last "X-Forwarded-For" entry. Raises quillon::Exception for a text that
    // is no IP address.
    void SetTrustedProxies(const std::vector<std::string>& addresses);
    void SetMaxBodySize(std::uint64_t bytes);
    // The request line and headers must be complete this long after the accept (TLS handshake
    // included). <= 0: 20 s.
    void SetHeaderTimeout(int seconds);
    // The body must then arrive at this many bytes per second on average, measured over each
    // 20 s window (a body shorter than one window's share has that window to arrive); a
    // connection that falls behind is closed without an answer. 0: no rate, only the 60 s
    // progress limit; < 0: 1024.
    void SetBodyMinRate(int bytesPerSecond);

    // true: binds and listens on every binding; throws quillon::Exception with the system's
    // bind error text when one fails, leaving nothing listening. false: see deactivation above.
    void SetActive(bool active);
    bool Active() const;
    // The ports actually bound, in binding order (empty while inactive).
    std::vector<std::uint16_t> BoundPorts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::http
