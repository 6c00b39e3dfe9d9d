/*
 * Sends one HTTP/1.1 request to the loopback address and returns the whole answer split into its
 * parts. Send builds the request as one string, opens a TSocket, writes everything and then reads
 * until the peer closes; only then does Parse look at the bytes. The "Connection: close" header
 * matters to this order, because end of stream is what ends the reading, not a length in the
 * answer. Parse passes chunked bodies through Dechunk and checks other bodies against
 * Content-Length when there is one. Socket failures and incomplete answers surface as exceptions.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quillon::bench {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, independent of the locale: 'A' (65) becomes 'a' (97), and
        // other bytes compare as they are.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Owns the descriptor and closes it on destruction; copying is deleted so that two objects can't
// close the same one.
class TSocket {
public:
    explicit TSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        // Turns off Nagle's algorithm, so a short last segment isn't held back waiting for an
        // acknowledgement, which would distort timings.
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    ~TSocket() { ::close(fd_); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    void WriteAll(std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the bytes, so the view shrinks by n until it is empty.
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
            // SIGPIPE that would end the process.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::string ReadToEnd() {
        std::string all;
        constexpr std::size_t kBlock = 256 * 1024;
        for (;;) {
            const std::size_t used = all.size();
            // Grows the string by a full block to receive straight into it, then cuts it back to
            // what arrived. Each path that keeps the string must undo the surplus, or zero bytes
            // would end up in the answer.
            all.resize(used + kBlock);
            const ssize_t n = ::recv(fd_, all.data() + used, kBlock, 0);
            if (n < 0 && errno == EINTR) {
                all.resize(used);
                continue;
            }
            if (n < 0) throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
            all.resize(used + static_cast<std::size_t>(n));
            if (n == 0) return all;
        }
    }

private:
    int fd_;
};

// Joins the chunks of a body. For "5\r\nhello\r\n0\r\n\r\n" the size line gives 5, "hello" is
// appended, 7 bytes (data plus CRLF) are dropped, and the size 0 ends the loop. Data that runs out
// before the zero chunk throws.
std::string Dechunk(std::string_view framed) {
    std::string body;
    body.reserve(framed.size());
    for (;;) {
        const std::size_t lineEnd = framed.find("\r\n");
        if (lineEnd == std::string_view::npos) throw std::runtime_error("chunked body cut short");
        // Sizes are hexadecimal, so "1a" means 26; stoul stops at the first other character, which
        // skips a chunk extension after ';'.
        const std::size_t size = std::stoul(std::string(framed.substr(0, lineEnd)), nullptr, 16);
        framed.remove_prefix(lineEnd + 2);
        if (size == 0) return body;
        if (framed.size() < size + 2) throw std::runtime_error("chunk cut short");
        body.append(framed.substr(0, size));
        framed.remove_prefix(size + 2);
    }
}

THttpAnswer Parse(std::string raw) {
    THttpAnswer answer;
    // Taken first, since raw is cut and moved from further down.
    answer.WireBytes = raw.size();
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.compare(0, 5, "HTTP/") != 0)
        throw std::runtime_error("no complete HTTP answer (" + std::to_string(raw.size()) + " bytes)");
    const std::string_view head(raw.data(), headEnd);
    std::size_t pos = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, pos);
    // The three characters after the first space: "HTTP/1.1 200 OK" gives 200.
    answer.Status = std::stoi(std::string(statusLine.substr(statusLine.find(' ') + 1, 3)));
    // pos stands on the CRLF before the next header line; it becomes npos after the last one, as
    // head excludes the blank line.
    while (pos != std::string_view::npos && pos < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            answer.Headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        pos = end;
    }
    const std::string_view rest = std::string_view(raw).substr(headEnd + 4);
    if (SameIgnoringCase(answer.Header("transfer-encoding"), "chunked")) {
        answer.Body = Dechunk(rest);
    } else {
        const std::string length = answer.Header("content-length");
        // Both a short body and surplus bytes throw; without the header, everything up to the
        // close counts as the body.
        if (!length.empty() && std::stoul(length) != rest.size())
            throw std::runtime_error("body length " + std::to_string(rest.size()) + " differs from content-length " + length);
        // Reuses the received buffer for the body. This invalidates head and rest, so neither may
        // be used afterwards; the headers already hold their own copies.
        raw.erase(0, headEnd + 4);
        answer.Body = std::move(raw);
    }
    return answer;
}

}  // namespace

std::string THttpAnswer::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers)
        if (SameIgnoringCase(key, name)) return value;
    return {};
}

THttpAnswer Send(std::uint16_t port, std::string_view method, std::string_view path, const THeaders& headers,
                 std::string_view body) {
    std::string request;
    request.reserve(256 + body.size());
    request.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n");
    for (const auto& [key, value] : headers) request.append(key).append(": ").append(value).append("\r\n");
    // Sent for an empty body too, as "Content-Length: 0", so the server knows that nothing
    // follows.
    if (method != "GET") request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    request.append("\r\n").append(body);

    TSocket socket(port);
    socket.WriteAll(request);
    return Parse(socket.ReadToEnd());
}

}  // namespace quillon::bench
