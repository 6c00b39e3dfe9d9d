#pragma once
// A server on a loopback port chosen by the system, with modules whose request handling is a
// lambda: what the HTTP layer tests need around a real socket.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/HttpServer.h"
#include "support/HttpTestClient.h"

namespace quillon::http::testing {

using THandler = std::function<void(TWebContext&)>;

class TLambdaModule final : public TWebModule {
public:
    TLambdaModule(std::string baseUrl, THandler handler) : TWebModule(std::move(baseUrl)), handler_(std::move(handler)) {}
    void ProcessRequest(TWebContext& context) override { handler_(context); }

private:
    THandler handler_;
};

class TTestServer {
    // Declared before the server: workers still log while the server deactivates.
    std::mutex mutex_;
    std::vector<std::string> log_;

public:
    explicit TTestServer(THandler handler, std::string baseUrl = "") {
        server.AddModule(std::make_unique<TLambdaModule>(std::move(baseUrl), std::move(handler)));
        server.SetErrorLog([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            log_.push_back(line);
        });
    }

    // Binds IPv4 port 0 (plus any bindings added before) and returns the first bound port.
    std::uint16_t Start() {
        server.AddBinding({TAddressFamily::IPv4, 0});
        server.SetActive(true);
        return server.BoundPorts().front();
    }

    std::vector<std::string> Log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    quillon::testing::HttpTestRequest Request(std::string method, std::string path) const {
        quillon::testing::HttpTestRequest request;
        request.port = server.BoundPorts().front();
        request.method = std::move(method);
        request.path = std::move(path);
        return request;
    }

    THttpServer server;
};

}  // namespace quillon::http::testing
