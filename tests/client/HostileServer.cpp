/*
 * Serves raw, possibly malformed HTTP answers from a single thread. Serve accepts connections in
 * turn, and Handle reads the request, looks its path up in answers_ and either sends the stored
 * bytes or parks the connection in silent_. The test thread changes answers_ through Answer while
 * the serving thread reads it, so both take mutex_. silent_ needs no lock: the serving thread
 * fills it and the destructor touches it only after joining that thread.
 */
#include "HostileServer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/Ascii.h"
#include "integration/FreePort.h"

namespace quillon::testing {

namespace {

// Reads from `connection` until `text` holds `size` bytes; false when the client went away.
bool ReadUpTo(int connection, std::string& text, std::size_t size) {
    char block[65536];
    // A block may bring more than was asked for, so `text` can end up longer than `size`. An error
    // or an expired receive timeout counts as the client having gone.
    while (text.size() < size) {
        const ssize_t got = ::recv(connection, block, sizeof block, 0);
        if (got <= 0) return false;
        text.append(block, static_cast<std::size_t>(got));
    }
    return true;
}

// The path of a whole request read from `connection`; "" when none came.
std::string ReadRequest(int connection) {
    std::string request;
    std::size_t headEnd;
    // Asking for one byte more than is there means "wait for the next block", whatever its size.
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos)
        if (!ReadUpTo(connection, request, request.size() + 1)) return {};
    // Header names are case-insensitive, so the search runs on a lowered copy; the path is cut
    // from the untouched request further down.
    const std::string head = ascii::ToLower(request.substr(0, headEnd));
    // Stays 0 without a content-length header, so the request then ends with its head. The 17
    // below is the length of "\r\ncontent-length:", and stoul skips the blank after it.
    std::size_t length = 0;
    if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(head.substr(at + 17));
    if (!ReadUpTo(connection, request, headEnd + 4 + length)) return {};
    // The path lies between the first two blanks: in "POST /execute HTTP/1.1" it starts at 5 and
    // ends before 13.
    const auto pathStart = request.find(' ') + 1;
    return request.substr(pathStart, request.find(' ', pathStart) - pathStart);
}

// send may take only part of the bytes, so the rest is tried again. MSG_NOSIGNAL turns a closed
// connection into an error return; otherwise SIGPIPE would end the test process.
void SendAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the client hung up, as it may
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace

// The content-length is computed from `body`, so an answer with a wrong length has to be written
// by hand and given to Answer directly.
std::string HttpAnswer(int status, const std::vector<std::string>& headers, const std::string& body) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
    for (const auto& header : headers) answer += header + "\r\n";
    return answer + "content-length: " + std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
}

THostileServer::THostileServer() {
    answers_ = {
        {"/", HttpAnswer(201, {"remdb-db-id: 1"}, "")},
        {"/fields", HttpAnswer(200, {}, "")},
        {"/execute", HttpAnswer(200, {"remdb-rows-affected: 1"}, "")},
        {"/removedb", HttpAnswer(200, {}, "")},
        {"/config", HttpAnswer(200, {"content-type: application/json"},
                               R"({"config":{"version":3,"sqldialect":"Hostile","instancetimeout":300000}})")},
    };
    listener_ = ListeningSocket(16, port_, INADDR_LOOPBACK);
    // Started last, so Serve finds answers_ and listener_ already set.
    thread_ = std::thread([this] { Serve(); });
}

THostileServer::~THostileServer() {
    // Wakes the accept of the serving thread, which then ends.
    ::shutdown(listener_, SHUT_RDWR);
    // Once the thread is joined nothing else uses the listener or silent_, so both can be closed.
    thread_.join();
    for (const int connection : silent_) ::close(connection);
    ::close(listener_);
}

void THostileServer::Answer(const std::string& path, std::optional<std::string> bytes) {
    std::lock_guard lock(mutex_);
    if (bytes) answers_[path] = std::move(*bytes);
    else answers_.erase(path);
}

void THostileServer::Serve() {
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A signal is no reason to stop; any other failure, including the one caused by the
        // destructor's shutdown, ends the thread.
        if (connection < 0 && errno == EINTR) continue;
        if (connection < 0) return;
        Handle(connection);
    }
}

void THostileServer::Handle(int connection) {
    // A client that sends no whole request does not hold up the server for long.
    const timeval wait{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string path = ReadRequest(connection);
    std::optional<std::string> answer;
    {
        // The answer is copied under the lock and sent after it is released, so a slow client does
        // not block a test that calls Answer.
        std::lock_guard lock(mutex_);
        if (const auto found = answers_.find(path); found != answers_.end()) answer = found->second;
    }
    if (!answer) {
        // Closing here would tell the client that the answer has ended; kept open, the connection
        // leaves it waiting. An incomplete request has the path "", which has no entry by default,
        // and ends here as well.
        silent_.push_back(connection);
        return;
    }
    SendAll(connection, *answer);
    ::close(connection);
}

}  // namespace quillon::testing
