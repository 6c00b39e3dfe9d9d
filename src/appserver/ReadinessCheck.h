#pragma once
// TReadinessCheck: whether the database can be reached now, for the administration listener's
// /ready. A probe (a fresh attachment and a ping) runs on a thread of its own; callers wait for
// it at most kTimeLimit from the probe's start. At most one probe runs at a time, and an answer
// is reused for kCacheTime, so a burst of checks costs one attachment.
//
// Threads: Check may be called from any number of threads. A probe that outlives its time limit
// keeps running detached (an attachment cannot be abandoned halfway); it owns a share of the
// state, so it may end after the check object is gone, and its late answer is the next cached one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillon::appserver {

class TReadinessCheck {
public:
    using TClock = std::chrono::steady_clock;
    // Raises an exception whose message says why the database cannot be reached. It runs after
    // the check object may be gone: it must own what it uses.
    using TProbe = std::function<void()>;
    static constexpr auto kTimeLimit = std::chrono::seconds(2);
    static constexpr auto kCacheTime = std::chrono::seconds(1);

    struct TResult {
        bool Ready = false;
        std::string Message;  // "ok", or why not
    };

    explicit TReadinessCheck(TProbe probe);
    ~TReadinessCheck();
    TReadinessCheck(const TReadinessCheck&) = delete;
    TReadinessCheck& operator=(const TReadinessCheck&) = delete;

    TResult Check();

private:
    struct TState;
    static void RunProbe(const std::shared_ptr<TState>& state, const TProbe& probe, std::uint64_t generation);

    TProbe probe_;
    std::shared_ptr<TState> state_;
};

}  // namespace quillon::appserver
