#pragma once
// TWorkerPool: the threads that accept and serve a server's connections. Each thread belongs to
// one listening socket: it accepts there itself (THttpListener::Accept) and serves what it
// accepted to the end, on its own thread and with its own io_context, which it keeps for every
// connection it serves. A socket always has a thread waiting in Accept: the thread that takes
// the last idle turn starts the next one before it serves. So there are never more threads than
// connections at once plus the idle ones; beyond kIdleThreadsKept idle ones per socket, a thread
// ends after the listener's idle time without a connection (joined by the next accept or Join).

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "common/Mutex.h"
#include "http/HttpListener.h"

namespace quillon::http {

class TWorkerPool {
public:
    // Serves one accepted connection on the calling worker thread; must not throw.
    using TServe = std::function<void(const THttpListener::TAccepted&, boost::asio::io_context&)>;

    static constexpr std::size_t kIdleThreadsKept = 2;

    TWorkerPool(THttpListener& listener, TServe serve);
    ~TWorkerPool();  // joins
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // One thread for each listening socket.
    void Start();
    // Once the listener is closed: waits for every thread to end (each ends when its connection
    // is served).
    void Join();

private:
    void Run(std::uint64_t threadId, std::size_t socket);
    void StartThread(std::size_t socket) REQUIRES(mutex_);
    void JoinEnded() REQUIRES(mutex_);

    THttpListener& listener_;
    TServe serve_;
    TMutex mutex_;
    std::vector<std::size_t> idle_ GUARDED_BY(mutex_);  // threads waiting in Accept, per socket
    std::map<std::uint64_t, std::thread> threads_ GUARDED_BY(mutex_);
    std::vector<std::thread> ended_ GUARDED_BY(mutex_);  // left their loop, not yet joined
    std::uint64_t nextThreadId_ GUARDED_BY(mutex_) = 0;
    bool joining_ GUARDED_BY(mutex_) = false;
};

}  // namespace quillon::http
