#include "http/HttpServer.h"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "common/Mutex.h"
#include "http/HttpConnection.h"
#include "http/HttpListener.h"
#include "http/HttpSession.h"
#include "http/ServerSettings.h"
#include "http/WebDispatcher.h"
#include "http/WorkerPool.h"

namespace quillon::http {

namespace {

constexpr auto kStopGrace = std::chrono::seconds(10);
constexpr auto kCancelledAnswerWait = std::chrono::seconds(4);
constexpr auto kDisconnectPollInterval = std::chrono::milliseconds(200);
constexpr auto kIdleThreadLife = std::chrono::seconds(10);

}  // namespace

// The server's parts (docs/ARCHITECTURE.md draws them): the listener's sockets, the worker
// threads that accept and serve on them, each connection served by one of them to its end, the
// watcher that notices clients which went away, and the deactivation.
struct THttpServer::Impl {
    void Activate();
    void Deactivate();
    // Serves one connection a worker has accepted, on that worker's thread.
    void ServeAccepted(const THttpListener::TAccepted& accepted, boost::asio::io_context& io);
    void WatchDisconnects();
    std::vector<std::shared_ptr<TConnection>> Connections();
    // Waits until every connection has finished, or `deadline` has passed.
    void AwaitWorkersGone(std::chrono::steady_clock::time_point deadline);
    // Replaces the settings with a copy that `change` has changed.
    template <class Change>
    void ChangeSettings(Change&& change) {
        TMutexLock lock(Mutex);
        auto changed = std::make_shared<TServerSettings>(*Settings);
        change(*changed);
        Settings = std::move(changed);
    }

    TWebDispatcher Dispatcher;
    TConnectionLimit Limit;

    // Guards the settings, the bindings, the connection table and the flags below. The listener,
    // the pool and the watcher thread belong to the thread that activates and deactivates.
    mutable TMutex Mutex;
    std::shared_ptr<const TServerSettings> Settings GUARDED_BY(Mutex) = std::make_shared<TServerSettings>();
    std::vector<TBinding> Bindings GUARDED_BY(Mutex);
    // Connections accepted and not yet finished, by id; a connection's socket is closed before
    // it leaves this table.
    std::map<std::uint64_t, std::shared_ptr<TConnection>> Workers GUARDED_BY(Mutex);
    std::uint64_t NextWorkerId GUARDED_BY(Mutex) = 0;
    TCondVar WorkersGone;  // notified when the table becomes empty
    bool Deactivating GUARDED_BY(Mutex) = false;
    bool WatcherStop GUARDED_BY(Mutex) = false;
    TCondVar WatcherWake;

    bool IsActive = false;
    std::vector<std::uint16_t> Ports;
    std::unique_ptr<THttpListener> Listener;
    std::unique_ptr<TWorkerPool> Pool;
    std::thread WatcherThread;
};

void THttpServer::Impl::Activate() {
    std::vector<TBinding> bindings;
    {
        TMutexLock lock(Mutex);
        bindings = Bindings;
        Deactivating = false;
        WatcherStop = false;
    }
    Listener = std::make_unique<THttpListener>(bindings, kIdleThreadLife);
    Ports = Listener->Ports();
    Pool = std::make_unique<TWorkerPool>(
        *Listener, [this](const THttpListener::TAccepted& accepted, boost::asio::io_context& io) { ServeAccepted(accepted, io); });
    Pool->Start();
    WatcherThread = std::thread([this] { WatchDisconnects(); });
    IsActive = true;
}

void THttpServer::Impl::ServeAccepted(const THttpListener::TAccepted& accepted, boost::asio::io_context& io) {
    std::shared_ptr<const TServerSettings> settings;
    {
        TMutexLock lock(Mutex);
        settings = Settings;
    }
    // Over the limit: closed without a byte, counted before the close, so that a client that
    // sees the close finds the refusal counted.
    if (!Limit.TryTake(settings->MaxConnections)) {
        if (settings->Events.ConnectionRefused) settings->Events.ConnectionRefused();
        THttpListener::Discard(accepted.Handle);
        return;
    }
    auto connection = std::make_shared<TConnection>(io, Limit);
    connection->HeaderDeadline = std::chrono::steady_clock::now() + settings->HeaderTimeout;
    connection->LocalPort = accepted.LocalPort;
    connection->PeerAddress = accepted.Peer.address().to_string();
    boost::system::error_code ec;
    connection->Stream.socket().assign(accepted.Protocol, accepted.Handle, ec);
    if (ec) {
        THttpListener::Discard(accepted.Handle);
        connection->Finish();
        return;
    }
    std::uint64_t id;
    bool deactivating;
    {
        TMutexLock lock(Mutex);
        id = NextWorkerId++;
        Workers.emplace(id, connection);
        deactivating = Deactivating;
    }
    // A connection accepted as deactivation began is one still waiting for its request.
    if (!deactivating) ServeConnection(*connection, *settings, Dispatcher);
    connection->Finish();

    TMutexLock lock(Mutex);
    Workers.erase(id);
    if (Workers.empty()) WorkersGone.NotifyAll();
}

void THttpServer::Impl::WatchDisconnects() {
    TMutexLock lock(Mutex);
    while (true) {
        const auto pollEnd = std::chrono::steady_clock::now() + kDisconnectPollInterval;
        while (!WatcherStop && WatcherWake.WaitUntil(lock, pollEnd)) {
        }
        if (WatcherStop) return;
        std::vector<std::shared_ptr<TConnection>> connections;
        for (auto& [id, connection] : Workers) connections.push_back(connection);
        lock.Unlock();
        for (auto& connection : connections) connection->CheckPeerClosed();
        connections.clear();
        lock.Lock();
    }
}

std::vector<std::shared_ptr<TConnection>> THttpServer::Impl::Connections() {
    TMutexLock lock(Mutex);
    std::vector<std::shared_ptr<TConnection>> connections;
    for (auto& [id, connection] : Workers) connections.push_back(connection);
    return connections;
}

void THttpServer::Impl::AwaitWorkersGone(std::chrono::steady_clock::time_point deadline) {
    TMutexLock lock(Mutex);
    while (!Workers.empty() && WorkersGone.WaitUntil(lock, deadline)) {
    }
}

void THttpServer::Impl::Deactivate() {
    {
        TMutexLock lock(Mutex);
        Deactivating = true;
    }
    // No thread accepts from here on; the idle ones end.
    Listener->Close();
    Ports.clear();
    IsActive = false;

    for (auto& connection : Connections()) connection->RequestStop();
    AwaitWorkersGone(std::chrono::steady_clock::now() + kStopGrace);
    // Requests still running are cancelled and answer their error; only then are sockets closed.
    for (auto& connection : Connections()) connection->FireCancel(kServiceStopping);
    AwaitWorkersGone(std::chrono::steady_clock::now() + kCancelledAnswerWait);
    for (auto& connection : Connections()) connection->ForceClose();
    {
        TMutexLock lock(Mutex);
        while (!Workers.empty()) WorkersGone.Wait(lock);
        WatcherStop = true;
        WatcherWake.NotifyAll();
    }
    WatcherThread.join();
    Pool->Join();
    Pool.reset();
    Listener.reset();
}

THttpServer::THttpServer() : impl_(std::make_unique<Impl>()) {}

THttpServer::~THttpServer() { SetActive(false); }

void THttpServer::SetMaxConnections(int n) {
    impl_->ChangeSettings([n](TServerSettings& settings) { settings.MaxConnections = n; });
}

void THttpServer::SetIOHandler(std::shared_ptr<TTlsContext> tls) {
    impl_->ChangeSettings([&tls](TServerSettings& settings) { settings.Tls = std::move(tls); });
}

void THttpServer::SetOnQuerySSLPort(std::function<bool(std::uint16_t)> f) {
    impl_->ChangeSettings([&f](TServerSettings& settings) { settings.OnQuerySslPort = std::move(f); });
}

void THttpServer::AddBinding(TBinding b) {
    TMutexLock lock(impl_->Mutex);
    impl_->Bindings.push_back(b);
}

void THttpServer::AddModule(std::unique_ptr<TWebModule> m) { impl_->Dispatcher.AddModule(std::move(m)); }

void THttpServer::ClearModules() { impl_->Dispatcher.ClearModules(); }

void THttpServer::SetErrorLog(std::function<void(const std::string&)> log) {
    impl_->Dispatcher.SetErrorLog(std::move(log));
}

void THttpServer::SetEvents(TServerEvents events) {
    impl_->ChangeSettings([&events](TServerSettings& settings) { settings.Events = std::move(events); });
}

void THttpServer::SetTrustedProxies(const std::vector<std::string>& addresses) {
    TTrustedProxies trusted(addresses);
    impl_->ChangeSettings([&trusted](TServerSettings& settings) { settings.Trusted = std::move(trusted); });
}

void THttpServer::SetMaxBodySize(std::uint64_t bytes) {
    impl_->ChangeSettings([bytes](TServerSettings& settings) { settings.MaxBodySize = bytes; });
}

void THttpServer::SetHeaderTimeout(int seconds) {
    impl_->ChangeSettings([seconds](TServerSettings& settings) {
        settings.HeaderTimeout = seconds > 0 ? std::chrono::seconds(seconds) : kDefaultHeaderTimeout;
    });
}

void THttpServer::SetBodyMinRate(int bytesPerSecond) {
    impl_->ChangeSettings([bytesPerSecond](TServerSettings& settings) {
        settings.BodyMinRate = bytesPerSecond >= 0 ? static_cast<std::uint64_t>(bytesPerSecond) : kDefaultBodyMinRate;
    });
}

void THttpServer::SetActive(bool active) {
    if (active == impl_->IsActive) return;
    if (active) {
        impl_->Activate();
    } else {
        impl_->Deactivate();
    }
}

bool THttpServer::Active() const { return impl_->IsActive; }

std::vector<std::uint16_t> THttpServer::BoundPorts() const { return impl_->Ports; }

}  // namespace quillon::http
