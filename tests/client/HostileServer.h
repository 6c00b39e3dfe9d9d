#pragma once
// A server on loopback that answers with crafted bytes, for tests of what the client library and
// quillon-sql do with answers the protocol does not allow. A thread accepts one connection after
// the other and reads each request whole (its head and a body of its content-length); the bytes
// set for the request's path go back as they are and the connection is closed. A path without
// bytes gets no answer at all: its connection stays open and silent until the server ends.
//
// The paths of a session start with well-formed answers: "/" creates remote database "1",
// "/fields" describes no columns, "/execute" affected 1 row, "/removedb" succeeds and "/config"
// is protocol version 3. A test replaces the answers it is about.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::testing {

class THostileServer {
public:
    THostileServer();
    ~THostileServer();
    THostileServer(const THostileServer&) = delete;
    THostileServer& operator=(const THostileServer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The bytes that answer requests for `path` ("/execute"); std::nullopt: silence.
    void Answer(const std::string& path, std::optional<std::string> bytes);

private:
    void Serve();
    void Handle(int connection);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::vector<int> silent_;
    std::thread thread_;
};

// An answer of `status` with `headers` (lines without their CRLF), a content-length and `body`.
std::string HttpAnswer(int status, const std::vector<std::string>& headers, const std::string& body);

}  // namespace quillon::testing
