#pragma once
// Runs a callable when the scope ends, unless dismissed: the one scope guard of the code base.
// Use it for undo steps that have no owning type of their own (restore a flag, remove a half-made
// entry); owned resources use RAII types instead.

#include <utility>

namespace quillon {

template <typename F>
class ScopeGuard {
public:
    explicit ScopeGuard(F onExit) noexcept : onExit_(std::move(onExit)) {}
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    ~ScopeGuard() {
        if (armed_) onExit_();
    }

    void Dismiss() noexcept { armed_ = false; }

private:
    F onExit_;
    bool armed_ = true;
};

}  // namespace quillon
