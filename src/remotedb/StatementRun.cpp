#include "remotedb/StatementRun.h"

#include <optional>
#include <string>

#include "common/ScopeGuard.h"
#include "dbaccess/DatabaseError.h"
#include "remotedb/EngineEvents.h"

namespace quillon::remotedb {

namespace {

std::string TimeLimitReason(std::int32_t limitMs) {
    return "time limit of " + std::to_string(limitMs) + " ms exceeded";
}

// Ends the watcher thread of a time limit when the statement ends first.
class TLimitWatcher {
public:
    TLimitWatcher(std::chrono::steady_clock::time_point deadline, std::function<void()> onExceeded) {
        thread_ = std::thread([this, deadline, onExceeded = std::move(onExceeded)] {
            std::unique_lock lock(mutex_);
            if (!ended_.wait_until(lock, deadline, [this] { return done_; })) onExceeded();
        });
    }
    ~TLimitWatcher() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    TLimitWatcher(const TLimitWatcher&) = delete;
    TLimitWatcher& operator=(const TLimitWatcher&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

TStatementRun::TStatementRun(TRemoteDatabase& database, CancelSignal& requestSignal, std::int32_t limitMs)
    : database_(database),
      requestSignal_(requestSignal),
      limitMs_(limitMs),
      deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)) {}

void TStatementRun::LimitExceeded() {
    const std::string message = "The statement was cancelled: " + TimeLimitReason(limitMs_);
    engine_events::StatementCancelled(TCancelCause::TimeLimit);
    throw dbaccess::EDatabaseError(message, dbaccess::TDatabaseErrorCause::Cancelled);
}

void TStatementRun::Run(const std::function<void()>& work) {
    std::unique_lock serialized(database_.CommandLock(), std::defer_lock);
    if (limitMs_ <= 0)
        serialized.lock();
    else if (!serialized.try_lock_until(std::chrono::system_clock::now() +
                                        (deadline_ - std::chrono::steady_clock::now())))
        // The wait is measured on the system clock: std::timed_mutex waits for the steady clock
        // with pthread_mutex_clocklock, which ThreadSanitizer does not see, so it would not know
        // the lock is held. A clock change during the wait only moves its end; the statement's own
        // limit stays on the steady clock.
        LimitExceeded();
    Watch(requestSignal_, work);
}

void TStatementRun::Watch(CancelSignal& requestSignal, const std::function<void()>& work) {
    TStatementCancel& cancel = database_.StatementCancel();
    cancel.Start();
    ScopeGuard finish([&cancel] { cancel.Finish(); });
    try {
        // Declared inside the try, so both are gone (no cancel can arrive) before the error is judged.
        auto subscription = requestSignal.Subscribe([&cancel](const std::string& reason) {
            cancel.Cancel(reason, reason == kServiceStopping ? TCancelCause::Stop : TCancelCause::ClientGone);
        });
        std::optional<TLimitWatcher> watcher;
        if (limitMs_ > 0)
            watcher.emplace(deadline_, [&] { cancel.Cancel(TimeLimitReason(limitMs_), TCancelCause::TimeLimit); });
        cancel.ThrowIfCancelled();
        work();
    } catch (const dbaccess::EDatabaseError& error) {
        if (error.ConnectionLost()) throw;
        if (const auto cause = cancel.Cause()) {
            engine_events::StatementCancelled(*cause);
            cancel.ThrowIfCancelled();
        }
        throw;
    }
}

}  // namespace quillon::remotedb
