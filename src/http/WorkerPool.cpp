#include "http/WorkerPool.h"

#include <iterator>
#include <system_error>

namespace quillon::http {

TWorkerPool::TWorkerPool(THttpListener& listener, TServe serve)
    : listener_(listener), serve_(std::move(serve)) {}

TWorkerPool::~TWorkerPool() { Join(); }

void TWorkerPool::Start() {
    TMutexLock lock(mutex_);
    joining_ = false;
    idle_.assign(listener_.Count(), 0);
    for (std::size_t socket = 0; socket < listener_.Count(); ++socket) StartThread(socket);
}

void TWorkerPool::StartThread(std::size_t socket) {
    if (joining_) return;
    try {
        const std::uint64_t threadId = nextThreadId_++;
        threads_.emplace(threadId, std::thread([this, threadId, socket] { Run(threadId, socket); }));
        ++idle_[socket];
    } catch (const std::system_error&) {
        // No new thread now: the socket's next connection waits for a thread that becomes free.
    }
}

// The threads have left their loop already: joining waits for their return.
void TWorkerPool::JoinEnded() {
    for (auto& thread : ended_) thread.join();
    ended_.clear();
}

void TWorkerPool::Run(std::uint64_t threadId, std::size_t socket) {
    boost::asio::io_context io;
    for (;;) {
        const THttpListener::TAccepted accepted = listener_.Accept(socket);
        {
            TMutexLock lock(mutex_);
            if (accepted.Outcome == THttpListener::TOutcome::Closed) {
                --idle_[socket];
                return;
            }
            if (accepted.Outcome == THttpListener::TOutcome::Idle) {
                if (idle_[socket] <= kIdleThreadsKept && !joining_) continue;
                // Beyond the few kept idle: this thread ends, and the next accept joins it (or
                // Join, which holds every thread once it has begun).
                --idle_[socket];
                if (joining_) return;
                auto self = threads_.find(threadId);
                ended_.push_back(std::move(self->second));
                threads_.erase(self);
                return;
            }
            JoinEnded();
            if (--idle_[socket] == 0) StartThread(socket);
        }
        serve_(accepted, io);
        TMutexLock lock(mutex_);
        ++idle_[socket];
    }
}

void TWorkerPool::Join() {
    std::vector<std::thread> threads;
    {
        TMutexLock lock(mutex_);
        joining_ = true;
        for (auto& [threadId, thread] : threads_) threads.push_back(std::move(thread));
        threads_.clear();
        std::move(ended_.begin(), ended_.end(), std::back_inserter(threads));
        ended_.clear();
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace quillon::http
