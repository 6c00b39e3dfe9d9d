#pragma once
// What a THttpServer serves its connections with: the settings its setters change, and the time
// limits common to its parts. A connection takes the settings once, as it is accepted; a setter
// replaces the whole record (copy on write), so a connection in progress keeps what it began with
// (a new TLS pair reaches new connections only).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "http/HttpServer.h"
#include "http/ProxyProtocol.h"

namespace quillon::http {

inline constexpr auto kDefaultHeaderTimeout = std::chrono::seconds(20);
inline constexpr std::uint64_t kDefaultBodyMinRate = 1024;
// Every read of a body and every write must make progress within this time.
inline constexpr auto kIoTimeout = std::chrono::seconds(60);
// Bodies are received and answers written in slices of at most this size, so that the time limit
// applies to progress, not to the whole.
inline constexpr std::size_t kWriteSliceSize = 1024 * 1024;

struct TServerSettings {
    int MaxConnections = 0;  // <= 0: no limit
    std::shared_ptr<TTlsContext> Tls;
    std::function<bool(std::uint16_t)> OnQuerySslPort;
    std::uint64_t MaxBodySize = 512ull * 1024 * 1024;
    TTrustedProxies Trusted;
    std::chrono::seconds HeaderTimeout = kDefaultHeaderTimeout;
    std::uint64_t BodyMinRate = kDefaultBodyMinRate;
    TServerEvents Events;
};

}  // namespace quillon::http
