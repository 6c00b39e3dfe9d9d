#pragma once
// Cancelling a request that is running on another thread or from a signal handler. The request
// registers its socket here while it runs; Cancel() shuts that socket down, which makes every
// blocking call on it return at once, and marks the request as cancelled so the caller sees
// ECancelledError instead of a broken connection. Cancel() is async-signal-safe: it touches only
// lock-free atomics and calls shutdown(2).

#include <sys/socket.h>

#include <atomic>

namespace quillon::client {

class TCancelSwitch {
public:
    void Cancel() noexcept {
        cancelled_.store(true);
        const int socket = socket_.load();
        if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
    }

    bool Cancelled() const noexcept { return cancelled_.load(); }
    // A new request starts uncancelled.
    void Reset() noexcept { cancelled_.store(false); }
    void Attach(int socket) noexcept { socket_.store(socket); }
    void Detach() noexcept { socket_.store(-1); }

private:
    static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
    std::atomic<int> socket_{-1};
    std::atomic<bool> cancelled_{false};
};

}  // namespace quillon::client
