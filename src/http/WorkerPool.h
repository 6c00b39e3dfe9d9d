#pragma once
// TWorkerPool: the threads that accept and serve a server's connections. Each thread belongs to
// one listening socket: it accepts there itself (THttpListener::Accept) and serves what it
// accepted to the end, on its own thread and with its own io_context, which it keeps for every
// connection it serves.
//
// How many serve at once: while fewer than the pool's concurrency (twice the hardware threads by
// default) are busy, a socket always has a thread waiting in Accept: the thread that takes the
// last turn there wakes a parked thread of the socket, or starts one, before it serves. Beyond
// that, more threads would only take turns on the same cores (and in the engine's locks): a
// thread that finishes parks instead of waiting in Accept beside another, and a connection waits
// in the socket's backlog for the next thread that finishes. A thread that has been busy for
// kLongAfter (a long statement, a stream, a slow client) no longer counts against the
// concurrency: while a socket has no thread in Accept, the watcher thread looks every
// kLongAfter / 2 and puts threads there in place of the long ones, so they never hold the others
// up for long. Beyond kIdleThreadsKept idle ones per socket, a thread ends after the listener's
// idle time without a connection (joined by the next accept or Join).

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
    static constexpr std::chrono::milliseconds kLongAfter{10};
    static std::size_t DefaultConcurrency();

    TWorkerPool(THttpListener& listener, TServe serve, std::size_t concurrency = DefaultConcurrency());
    ~TWorkerPool();  // joins
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // One thread for each listening socket, and the watcher.
    void Start();
    // Once the listener is closed: waits for every thread to end (each ends when its connection
    // is served).
    void Join();

private:
    struct TWorker {
        std::thread Thread;
        bool Busy = false;
        bool Long = false;  // busy for kLongAfter
        std::chrono::steady_clock::time_point BusySince;
    };
    struct TSocket {
        std::size_t Accepting = 0;  // threads waiting in Accept
        std::size_t Parked = 0;
        std::size_t Unparked = 0;  // parked threads that Replace counted as accepting already
        TCondVar Unpark;
    };

    void Run(std::uint64_t threadId, std::size_t socket);
    // False when the thread is to end: the pool joins, or it was idle beyond the kept ones.
    bool TakeTurn(TMutexLock& lock, TWorker& self, std::uint64_t threadId, TSocket& socket) REQUIRES(mutex_);
    void Retire(TWorker& self, std::uint64_t threadId) REQUIRES(mutex_);
    void Watch();
    // Puts one more thread in Accept on `socket`: a parked one, or a new one.
    void Replace(std::size_t socket) REQUIRES(mutex_);
    void StartThread(std::size_t socket) REQUIRES(mutex_);
    void JoinEnded() REQUIRES(mutex_);
    bool Crowded() const REQUIRES(mutex_);
    bool AnySocketWithoutAccept() const REQUIRES(mutex_);

    THttpListener& listener_;
    TServe serve_;
    const std::size_t concurrency_;
    std::thread watcher_;
    TMutex mutex_;
    TCondVar wakeWatcher_;
    std::deque<TSocket> sockets_ GUARDED_BY(mutex_);
    std::map<std::uint64_t, TWorker> threads_ GUARDED_BY(mutex_);
    std::vector<std::thread> ended_ GUARDED_BY(mutex_);  // left their loop, not yet joined
    std::size_t busy_ GUARDED_BY(mutex_) = 0;
    std::size_t long_ GUARDED_BY(mutex_) = 0;
    bool watcherAsleep_ GUARDED_BY(mutex_) = false;  // waiting for a socket without Accept
    std::uint64_t nextThreadId_ GUARDED_BY(mutex_) = 0;
    bool joining_ GUARDED_BY(mutex_) = false;
};

}  // namespace quillon::http
