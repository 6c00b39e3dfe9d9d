#include "http/WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace quillon::http {

std::size_t TWorkerPool::DefaultConcurrency() {
    return std::max<std::size_t>(2, 2 * std::thread::hardware_concurrency());
}

TWorkerPool::TWorkerPool(THttpListener& listener, TServe serve, std::size_t concurrency)
    : listener_(listener), serve_(std::move(serve)), concurrency_(std::max<std::size_t>(1, concurrency)) {}

TWorkerPool::~TWorkerPool() { Join(); }

void TWorkerPool::Start() {
    TMutexLock lock(mutex_);
    joining_ = false;
    sockets_.clear();
    for (std::size_t socket = 0; socket < listener_.Count(); ++socket) sockets_.emplace_back();
    for (std::size_t socket = 0; socket < listener_.Count(); ++socket) StartThread(socket);
    watcher_ = std::thread([this] { Watch(); });
}

void TWorkerPool::StartThread(std::size_t socket) {
    if (joining_) return;
    const std::uint64_t threadId = nextThreadId_++;
    TWorker& worker = threads_[threadId];  // before the thread looks for it
    try {
        worker.Thread = std::thread([this, threadId, socket] { Run(threadId, socket); });
        ++sockets_[socket].Accepting;
    } catch (const std::system_error&) {
        // No new thread now: the socket's next connection waits for a thread that becomes free.
        threads_.erase(threadId);
    }
}

void TWorkerPool::Replace(std::size_t index) {
    TSocket& socket = sockets_[index];
    if (socket.Parked == 0) return StartThread(index);
    --socket.Parked;
    ++socket.Accepting;
    ++socket.Unparked;
    socket.Unpark.NotifyOne();
}

// The threads have left their loop already: joining waits for their return.
void TWorkerPool::JoinEnded() {
    for (auto& thread : ended_) thread.join();
    ended_.clear();
}

// This thread ends; the next accept joins it (or Join, which holds every thread once it began).
void TWorkerPool::Retire(TWorker& self, std::uint64_t threadId) {
    ended_.push_back(std::move(self.Thread));
    threads_.erase(threadId);
}

bool TWorkerPool::Crowded() const { return busy_ - long_ >= concurrency_; }

bool TWorkerPool::AnySocketWithoutAccept() const {
    return std::any_of(sockets_.begin(), sockets_.end(), [](const TSocket& socket) { return socket.Accepting == 0; });
}

void TWorkerPool::Run(std::uint64_t threadId, std::size_t index) {
    boost::asio::io_context io;
    TMutexLock lock(mutex_);
    TWorker& self = threads_.at(threadId);
    TSocket& socket = sockets_[index];
    for (;;) {  // counted in socket.Accepting here
        lock.Unlock();
        const THttpListener::TAccepted accepted = listener_.Accept(index);
        lock.Lock();
        --socket.Accepting;
        if (accepted.Outcome == THttpListener::TOutcome::Closed) return;
        if (accepted.Outcome == THttpListener::TOutcome::Idle) {
            if (joining_) return;
            if (socket.Accepting + socket.Parked >= kIdleThreadsKept) return Retire(self, threadId);
            ++socket.Accepting;
            continue;
        }
        JoinEnded();
        self.Busy = true;
        self.BusySince = std::chrono::steady_clock::now();
        ++busy_;
        if (socket.Accepting == 0) {
            if (!Crowded())
                Replace(index);
            else if (watcherAsleep_)
                wakeWatcher_.NotifyOne();
        }
        lock.Unlock();
        serve_(accepted, io);
        lock.Lock();
        --busy_;
        if (self.Long) --long_;
        self.Busy = self.Long = false;
        if (!TakeTurn(lock, self, threadId, socket)) return;
    }
}

// After a connection: back to Accept, unless another thread waits there already and one more
// could take the busy threads past the concurrency; then parked until Replace needs this thread.
bool TWorkerPool::TakeTurn(TMutexLock& lock, TWorker& self, std::uint64_t threadId, TSocket& socket) {
    if (joining_) return false;
    if (socket.Accepting == 0 || busy_ - long_ + socket.Accepting < concurrency_) {
        ++socket.Accepting;
        return true;
    }
    ++socket.Parked;
    auto until = std::chrono::steady_clock::now() + listener_.IdleTime();
    for (;;) {
        if (joining_) {
            --socket.Parked;
            return false;
        }
        if (socket.Unparked > 0) {  // Replace counted this thread as accepting
            --socket.Unparked;
            return true;
        }
        if (socket.Unpark.WaitUntil(lock, until) || socket.Unparked > 0 || joining_) continue;
        if (socket.Accepting + socket.Parked > kIdleThreadsKept) {
            --socket.Parked;
            Retire(self, threadId);
            return false;
        }
        until = std::chrono::steady_clock::now() + listener_.IdleTime();
    }
}

// While a socket has no thread waiting in Accept, looks every kLongAfter / 2 for threads that
// have become long, and puts threads in Accept in their place; sleeps otherwise.
void TWorkerPool::Watch() {
    TMutexLock lock(mutex_);
    while (!joining_) {
        if (!AnySocketWithoutAccept()) {
            watcherAsleep_ = true;
            wakeWatcher_.Wait(lock);
            watcherAsleep_ = false;
            continue;
        }
        const auto until = std::chrono::steady_clock::now() + kLongAfter / 2;
        while (!joining_ && wakeWatcher_.WaitUntil(lock, until)) {
        }
        const auto longSince = std::chrono::steady_clock::now() - kLongAfter;
        for (auto& [threadId, worker] : threads_) {
            if (!worker.Busy || worker.Long || worker.BusySince > longSince) continue;
            worker.Long = true;
            ++long_;
        }
        for (std::size_t socket = 0; socket < sockets_.size(); ++socket)
            if (sockets_[socket].Accepting == 0 && !Crowded()) Replace(socket);
    }
}

void TWorkerPool::Join() {
    std::vector<std::thread> threads;
    {
        TMutexLock lock(mutex_);
        joining_ = true;
        wakeWatcher_.NotifyOne();
        for (auto& socket : sockets_) socket.Unpark.NotifyAll();
        if (watcher_.joinable()) threads.push_back(std::move(watcher_));
        for (auto& [threadId, worker] : threads_)
            if (worker.Thread.joinable()) threads.push_back(std::move(worker.Thread));
        for (auto& thread : ended_) threads.push_back(std::move(thread));
        ended_.clear();
    }
    for (auto& thread : threads) thread.join();
    TMutexLock lock(mutex_);
    threads_.clear();  // every thread has ended: none refers to its entry any more
}

}  // namespace quillon::http
