#include "http/PipelinedDeflateStream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Exception.h"

namespace quillon::http {

namespace {

// Blocks waiting for the compressor besides the one it works on and the one being filled.
constexpr std::size_t kMaxQueuedBlocks = 2;

}  // namespace

struct TPipelinedDeflateStream::State {
    State(TOutStream& target, int level, std::size_t size)
        : compressor(target, TZlibFormat::Zlib, level), blockSize(std::max<std::size_t>(size, 1)) {
        block.reserve(blockSize);
    }

    ~State() {
        if (!thread.joinable()) return;
        {
            std::lock_guard guard(lock);
            closing = true;
            abandoned = true;
        }
        changed.notify_all();
        thread.join();
    }

    void RethrowFailure() {
        if (failed.load(std::memory_order_acquire)) std::rethrow_exception(failure);
    }

    // Waits until the queue takes one more block or the compressor has failed.
    std::unique_lock<std::mutex> WaitForRoom() {
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return queue.size() < kMaxQueuedBlocks || failure; });
        return guard;
    }

    void HandOver() {
        // Started before the block moves, so a thread that cannot start loses no data.
        if (!thread.joinable()) thread = std::thread([this] { Run(); });
        std::string next;
        {
            auto guard = WaitForRoom();
            if (failure) std::rethrow_exception(failure);
            queue.push_back(std::move(block));
            if (!spare.empty()) {
                next = std::move(spare.back());
                spare.pop_back();
            }
        }
        changed.notify_all();
        block = std::move(next);
        block.reserve(blockSize);
    }

    void FinishOnThread() {
        {
            auto guard = WaitForRoom();
            if (!failure) queue.push_back(std::move(block));
            closing = true;
        }
        changed.notify_all();
        thread.join();
        if (failure) std::rethrow_exception(failure);
    }

    void Run() noexcept {
        try {
            for (;;) {
                std::string data;
                {
                    std::unique_lock guard(lock);
                    changed.wait(guard, [this] { return !queue.empty() || closing; });
                    if (abandoned) return;
                    if (queue.empty()) break;
                    data = std::move(queue.front());
                    queue.pop_front();
                }
                changed.notify_all();
                compressor.Write(data.data(), data.size());
                data.clear();
                std::lock_guard guard(lock);
                spare.push_back(std::move(data));
            }
            compressor.Finish();
        } catch (...) {
            {
                std::lock_guard guard(lock);
                failure = std::current_exception();
            }
            failed.store(true, std::memory_order_release);
            changed.notify_all();
        }
    }

    // Once the thread runs, only the thread touches the compressor (and with it the target).
    TDeflateStream compressor;
    const std::size_t blockSize;
    std::string block;  // filled by the producer
    bool finished = false;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> queue;
    std::vector<std::string> spare;  // emptied blocks, reused to keep allocations flat
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    bool closing = false;    // no more blocks will come
    bool abandoned = false;  // and those queued are not wanted
    std::thread thread;
};

TPipelinedDeflateStream::TPipelinedDeflateStream(TOutStream& target, int level, std::size_t blockSize)
    : state_(std::make_unique<State>(target, level, blockSize)) {}

TPipelinedDeflateStream::~TPipelinedDeflateStream() = default;

void TPipelinedDeflateStream::Write(const void* data, std::size_t size) {
    State& s = *state_;
    if (s.finished) throw Exception("Write after the end of the compressed stream");
    s.RethrowFailure();
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // A full block waits for the next byte, so an answer of exactly one block needs no thread.
        if (s.block.size() == s.blockSize) s.HandOver();
        const std::size_t step = std::min(size, s.blockSize - s.block.size());
        s.block.append(bytes, step);
        bytes += step;
        size -= step;
    }
}

void TPipelinedDeflateStream::Finish() {
    State& s = *state_;
    if (s.finished) return;
    s.finished = true;
    if (s.thread.joinable()) {
        s.FinishOnThread();
    } else {
        s.compressor.Write(s.block.data(), s.block.size());
        s.compressor.Finish();
    }
}

}  // namespace quillon::http
