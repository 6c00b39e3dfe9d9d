/*
 * Lets a test talk to the database module through real HTTP requests while the connections behind
 * it are fakes. The constructor builds the factory and the module, lets the test configure the
 * module, hands it to the server and then starts serving. Send and Post go to the port the server
 * was given, and the shared counters let a test steer and watch the fake connections.
 */
#pragma once
// A real HTTP server on a loopback port with one TRemoteDBModule whose connections are fakes.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeConnection.h"
#include "dbaccess/DBConnectionFactory.h"
#include "http/HttpServer.h"
#include "remotedb/RemoteDBModule.h"
#include "support/HttpTestClient.h"

namespace quillon::remotedb::testing {

using quillon::testing::HttpResult;
using quillon::testing::HttpTestRequest;
using quillon::testing::TestHeaders;

class TEngineServer {
public:
    // `configure` runs before the server accepts its first connection.
    explicit TEngineServer(const std::function<void(TRemoteDBModule&)>& configure = {})
        : Counters(std::make_shared<TFakeCounters>()) {
        // A local copy, so the factory shares ownership of the counters and does not reach them
        // through this object.
        auto counters = Counters;
        auto factory = MakeInterfaced<TDBConnectionFactory, IDBConnectionFactory>(
            [counters]() -> IPtr<IDBConnection> {
                // Looked at on each call, so a test can switch connections off while the server
                // runs; the factory then hands out an empty pointer.
                if (counters->NoConnections) return {};
                return MakeInterfaced<TFakeConnection, IDBConnection>(counters);
            });
        auto module = std::make_unique<TRemoteDBModule>("", factory);
        // Taken before the module moves into the server, which owns it from then on. The pointer
        // is good until DestroyModule, after which Module and DatabaseCount must not be called.
        module_ = module.get();
        if (configure) configure(*module_);
        server_.AddModule(std::move(module));
        // Port 0 lets the system pick a free port, which is known once the server is active; hence
        // BoundPorts is read after SetActive.
        server_.AddBinding({http::TAddressFamily::IPv4, 0});
        server_.SetErrorLog([this](const std::string& line) {
            std::lock_guard lock(logLock_);
            errorLog_.push_back(line);
        });
        server_.SetActive(true);
        port_ = server_.BoundPorts().at(0);
    }
    // Stops the server while the log and its lock still exist. Both are declared after server_ and
    // so are destroyed before it, yet the error callback uses them.
    ~TEngineServer() { server_.SetActive(false); }

    TRemoteDBModule& Module() { return *module_; }

    HttpResult Send(std::string method, std::string path, TestHeaders headers = {}, std::string body = {}) {
        HttpTestRequest request;
        request.port = port_;
        request.method = std::move(method);
        request.path = std::move(path);
        request.headers = std::move(headers);
        request.body = std::move(body);
        return quillon::testing::Send(request);
    }
    HttpResult Post(std::string path, TestHeaders headers = {}, std::string body = {}) {
        return Send("POST", std::move(path), std::move(headers), std::move(body));
    }
    // Creates a remote database and returns its id ("" when the server refused).
    std::string NewDatabase(TestHeaders headers = {}) {
        auto result = Post("/", std::move(headers));
        return result.status == 201 ? result.Header("remdb-db-id") : std::string();
    }
    std::vector<std::string> ErrorLog() {
        std::lock_guard lock(logLock_);
        return errorLog_;
    }
    // Stops serving and destroys the module (and with it every remote database).
    void DestroyModule() {
        server_.SetActive(false);
        server_.ClearModules();
        module_ = nullptr;
    }
    int DatabaseCount() {
        int count = 0;
        module_->ForEachDatabase([&](TRemoteDatabase&) { ++count; });
        return count;
    }

    std::shared_ptr<TFakeCounters> Counters;

private:
    http::THttpServer server_;
    TRemoteDBModule* module_ = nullptr;
    std::uint16_t port_ = 0;
    std::mutex logLock_;
    std::vector<std::string> errorLog_;
};

}  // namespace quillon::remotedb::testing
