/*
 * Answers from a recent result if there is one; otherwise it starts a probe thread, or joins the
 * one running, and waits on a condition variable. Caller and thread meet only in the shared
 * TState.
 */
#include "appserver/ReadinessCheck.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillon::appserver {

// The mutex guards every other field. The detached thread holds its own shared_ptr, so the state
// outlives the check object if need be.
struct TReadinessCheck::TState {
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Running = false;
    std::uint64_t Started = 0;  // generation of the last probe started
    std::uint64_t Done = 0;     // generation of the last probe finished
    TClock::time_point StartedAt;
    bool HasResult = false;
    TResult Result;
    TClock::time_point ResultAt;
};

TReadinessCheck::TReadinessCheck(TProbe probe) : probe_(std::move(probe)), state_(std::make_shared<TState>()) {}

TReadinessCheck::~TReadinessCheck() = default;

void TReadinessCheck::RunProbe(const std::shared_ptr<TState>& state, const TProbe& probe, std::uint64_t generation) {
    TResult result{true, "ok"};
    try {
        // Runs without the lock, so that waiting callers can time out while the probe hangs.
        probe();
    } catch (const std::exception& e) {
        result = {false, e.what()};
    } catch (...) {
        result = {false, "The database check failed with an unknown error"};
    }
    std::lock_guard lock(state->Mutex);
    state->Running = false;
    state->Done = generation;
    state->HasResult = true;
    state->Result = std::move(result);
    state->ResultAt = TClock::now();
    state->Finished.notify_all();
}

TReadinessCheck::TResult TReadinessCheck::Check() {
    std::unique_lock lock(state_->Mutex);
    const auto now = TClock::now();
    if (state_->HasResult && now - state_->ResultAt < kCacheTime) return state_->Result;
    if (!state_->Running) {
        state_->Running = true;
        state_->StartedAt = now;
        const std::uint64_t generation = ++state_->Started;
        try {
            std::thread([state = state_, probe = probe_, generation] { RunProbe(state, probe, generation); }).detach();
        } catch (const std::system_error& e) {
            // Left set, this flag would stop any later probe from starting. The failure is not
            // cached, so the next call tries again.
            state_->Running = false;
            return {false, std::string("The database check could not start: ") + e.what()};
        }
    }
    const std::uint64_t generation = state_->Started;
    // The limit counts from the probe's start: a caller joining 1.5 s later waits at most 0.5 s.
    // The comparison is ">=" because a newer probe may have finished before this caller wakes.
    if (state_->Finished.wait_until(lock, state_->StartedAt + kTimeLimit,
                                    [&] { return state_->Done >= generation; }))
        return state_->Result;
    // Cached like any answer, so that callers do not pile up behind a database that hangs.
    state_->HasResult = true;
    state_->Result = {false, "The database did not answer within 2 s"};
    state_->ResultAt = TClock::now();
    return state_->Result;
}

}  // namespace quillon::appserver
