#include "http/HttpSession.h"

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/Ascii.h"
#include "common/ScopeGuard.h"
#include "http/GrowingBody.h"
#include "http/HeaderCollection.h"
#include "http/ProxyProtocol.h"
#include "http/SocketSink.h"
#include "http/TlsContext.h"
#include "http/WebRequest.h"

namespace quillon::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr auto kRateWindow = std::chrono::seconds(20);
constexpr auto kCloseTimeout = std::chrono::seconds(5);
constexpr auto kCloseNotifyTimeout = std::chrono::seconds(1);
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::string_view kContinueResponse = "HTTP/1.1 100 Continue\r\n\r\n";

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

class TSession {
public:
    TSession(TConnection& connection, const TServerSettings& settings, TWebDispatcher& dispatcher)
        : connection_(connection), settings_(settings), dispatcher_(dispatcher) {}

    void Run();

private:
    // For a peer that is a trusted proxy, reads the PROXY header the connection may begin with;
    // false when the connection failed or stalled meanwhile.
    bool ReadPeer();
    // The request's client: what a trusted proxy said (its PROXY header, else the last
    // "X-Forwarded-For" entry), else the peer.
    std::string ClientAddress(std::string_view forwardedFor) const;
    template <class Stream>
    void Serve(Stream& stream);
    template <class Stream>
    beast::error_code ReadBody(Stream& stream, beast::flat_buffer& buffer, bhttp::request_parser<TGrowingBody>& parser);
    template <class Stream>
    void AnswerAndLinger(Stream& stream, int status);
    template <class Stream>
    void Linger(Stream& stream);

    TConnection& connection_;
    const TServerSettings& settings_;
    TWebDispatcher& dispatcher_;
};

void TSession::Run() {
    if (!ReadPeer()) throw std::runtime_error("no PROXY header");
    const auto& tls = settings_.Tls;
    const bool useTls = tls && (!settings_.OnQuerySslPort || settings_.OnQuerySslPort(connection_.LocalPort));
    if (useTls) {
        ssl::stream<beast::tcp_stream&> stream(connection_.Stream, tls->Context);
        const auto handshake = connection_.Run(Until(connection_.HeaderDeadline), [&](auto handler) {
            stream.async_handshake(ssl::stream_base::server, handler);
        });
        if (handshake) return;
        Serve(stream);
        // Our close_notify only, without waiting for the client's: the connection is closed
        // right after it, and holds its slot until then but for this last write.
        SSL_set_shutdown(stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
        connection_.ReleaseSlot();
        connection_.Run(kCloseNotifyTimeout, [&](auto handler) { stream.async_shutdown(handler); });
    } else {
        Serve(connection_.Stream);
        connection_.ReleaseSlot();
        beast::error_code ignored;
        connection_.Stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
}

bool TSession::ReadPeer() {
    connection_.FromTrustedProxy = !connection_.PeerAddress.empty() && settings_.Trusted.Contains(connection_.PeerAddress);
    if (!connection_.FromTrustedProxy) return true;
    auto address = ReadProxyHeader(static_cast<std::uintptr_t>(connection_.Stream.socket().native_handle()),
                                   connection_.HeaderDeadline);
    if (!address) return false;
    connection_.ProxiedAddress = std::move(*address);
    return true;
}

std::string TSession::ClientAddress(std::string_view forwardedFor) const {
    if (connection_.FromTrustedProxy) {
        if (!connection_.ProxiedAddress.empty()) return connection_.ProxiedAddress;
        std::string forwarded = LastForwardedFor(forwardedFor);
        if (!forwarded.empty()) return forwarded;
    }
    return connection_.PeerAddress;
}

template <class Stream>
void TSession::Serve(Stream& stream) {
    beast::flat_buffer buffer;
    bhttp::request_parser<TGrowingBody> parser;
    parser.header_limit(kHeaderLimit);
    const std::uint64_t maxBody = settings_.MaxBodySize;
    // The body's size is judged once the route has seen the head: a method the route refuses is
    // answered as such (405), whatever body it announces.
    parser.body_limit(boost::none);
    auto ec = connection_.Run(Until(connection_.HeaderDeadline),
                             [&](auto handler) { bhttp::async_read_header(stream, buffer, parser, handler); });
    if (ec) {
        if (const int status = StatusForReadError(ec)) AnswerAndLinger(stream, status);
        return;
    }

    auto& message = parser.get();
    if (const int status = StatusForFraming(message)) {
        AnswerAndLinger(stream, status);
        return;
    }
    THeaderCollection headers;
    for (const auto& field : message) headers.Add(field.name_string(), field.value());
    std::string remoteAddress = ClientAddress(headers.Value("x-forwarded-for"));
    const bool headRequest = ascii::EqualsIgnoreCase(message.method_string(), "HEAD");
    TWebRequest request(std::string(message.method_string()), std::string(message.target()), std::move(headers), {},
                        std::move(remoteAddress));
    TSocketSink<Stream> sink(connection_, stream, headRequest, settings_.Events.BytesSent);
    TWebResponse response(sink);
    if (!dispatcher_.Preflight(request, response)) {
        Linger(stream);
        return;
    }
    if (parser.content_length() && *parser.content_length() > maxBody) {
        AnswerAndLinger(stream, 413);
        return;
    }
    parser.body_limit(maxBody);

    if (ascii::EqualsIgnoreCase(TrimHeaderValue(message[bhttp::field::expect]), "100-continue")) {
        ec = connection_.Run(kIoTimeout, [&](auto handler) { asio::async_write(stream, asio::buffer(kContinueResponse), handler); });
    }
    if (!ec) ec = ReadBody(stream, buffer, parser);
    if (ec) {
        if (const int status = StatusForReadError(ec)) AnswerAndLinger(stream, status);
        return;
    }
    request.SetBody(std::move(message.body()));
    if (!connection_.BeginProcessing(request.Cancellation())) return;
    ScopeGuard endProcessing([&] { connection_.EndProcessing(); });
    dispatcher_.Dispatch(request, response);
}

// Reads the body at no less than the minimum rate: each window of kRateWindow must bring its
// share of bytes, and a read waits at most until the end of the window that still lacks them.
template <class Stream>
beast::error_code TSession::ReadBody(Stream& stream, beast::flat_buffer& buffer,
                                    bhttp::request_parser<TGrowingBody>& parser) {
    const std::uint64_t minRate = settings_.BodyMinRate;
    const std::uint64_t share = minRate * static_cast<std::uint64_t>(kRateWindow.count());
    const auto received = [&] { return static_cast<std::uint64_t>(parser.get().body().size()); };
    auto windowEnd = std::chrono::steady_clock::now() + kRateWindow;
    std::uint64_t windowStart = 0;
    beast::error_code ec;
    while (!ec && !parser.is_done()) {
        const auto timeout = minRate == 0 ? std::chrono::steady_clock::duration(kIoTimeout)
                             : received() - windowStart >= share ? Until(windowEnd + kRateWindow)
                                                                 : Until(windowEnd);
        ec = connection_.Run(timeout, [&](auto handler) { bhttp::async_read_some(stream, buffer, parser, handler); });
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
void TSession::AnswerAndLinger(Stream& stream, int status) {
    const std::string text = StatusLine(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    if (connection_.Run(kIoTimeout, [&](auto handler) { asio::async_write(stream, asio::buffer(text), handler); }))
        return;
    Linger(stream);
}

template <class Stream>
void TSession::Linger(Stream& stream) {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        beast::error_code ec;
        connection_.Stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        std::array<char, 16384> sink;
        const auto until = std::chrono::steady_clock::now() + kCloseTimeout;
        while (!ec && std::chrono::steady_clock::now() < until) {
            ec = connection_.Run(kCloseTimeout, [&](auto handler) { stream.async_read_some(asio::buffer(sink), handler); });
        }
    }
}

}  // namespace

void ServeConnection(TConnection& connection, const TServerSettings& settings, TWebDispatcher& dispatcher) noexcept {
    try {
        TSession(connection, settings, dispatcher).Run();
    } catch (const std::exception&) {
        // A lost connection or a failing handler ends this one exchange only.
    }
}

}  // namespace quillon::http
