#pragma once
// A one-shot cancellation that crosses threads. The code that runs a long operation subscribes a
// callback (for example one that cancels the running statement); any thread may fire the signal
// once, with the reason the operation ends ("the client disconnected", "the service is stopping").
//
// Threading contract: Fire, Subscribe and the destruction of a Registration may run on any threads.
// A callback runs exactly once: on the firing thread, or on the subscribing thread when the signal
// had already fired. Callbacks run under the signal's lock, so once a Registration is destroyed its
// callback is neither running nor will it run; a callback must therefore not touch its own signal.

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>

namespace quillon {

// The reasons the HTTP server fires a request's signal with.
inline constexpr char kClientDisconnected[] = "the client disconnected";
inline constexpr char kServiceStopping[] = "the service is stopping";

class CancelSignal {
public:
    using Callback = std::function<void(const std::string& reason)>;

    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept
            : signal_(std::exchange(other.signal_, nullptr)), entry_(other.entry_) {}
        Registration& operator=(Registration&& other) noexcept {
            if (this != &other) {
                Reset();
                signal_ = std::exchange(other.signal_, nullptr);
                entry_ = other.entry_;
            }
            return *this;
        }
        ~Registration() { Reset(); }

        void Reset() {
            if (!signal_) return;
            std::lock_guard lock(signal_->mutex_);
            signal_->callbacks_.erase(entry_);
            signal_ = nullptr;
        }

    private:
        friend class CancelSignal;
        Registration(CancelSignal* signal, std::list<Callback>::iterator entry) : signal_(signal), entry_(entry) {}
        CancelSignal* signal_ = nullptr;
        std::list<Callback>::iterator entry_;
    };

    CancelSignal() = default;
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    // Fires the signal; false when it had fired before (the first reason stays).
    bool Fire(const std::string& reason) {
        std::lock_guard lock(mutex_);
        if (fired_) return false;
        fired_ = true;
        reason_ = reason;
        for (auto& callback : callbacks_) callback(reason_);
        return true;
    }

    bool Fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }

    // The reason of the first Fire; empty while the signal has not fired.
    std::string Reason() const {
        std::lock_guard lock(mutex_);
        return reason_;
    }

    // Runs the callback when the signal fires, or at once when it already has. The signal must
    // outlive the registration.
    [[nodiscard]] Registration Subscribe(Callback callback) {
        std::lock_guard lock(mutex_);
        if (fired_) {
            callback(reason_);
            return {};
        }
        callbacks_.push_back(std::move(callback));
        return Registration(this, std::prev(callbacks_.end()));
    }

private:
    mutable std::mutex mutex_;
    bool fired_ = false;
    std::string reason_;
    std::list<Callback> callbacks_;
};

}  // namespace quillon
