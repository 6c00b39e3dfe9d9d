#pragma once
// The driver's access to the Firebird client's OO API, the translation
// of its errors into quillon::Exception ("EDatabaseError" with Firebird's own text), and owning
// holders for its reference-counted objects.

#include <firebird/Interface.h>

#include <utility>

namespace quillon::firebird::fb {

Firebird::IMaster* Master();
Firebird::IUtil* Util();
// Ends the client library's work, on the calling thread, when nothing uses it any more (the end
// of the process): its own end-of-process handler then has nothing left to do on a thread of its
// own while the process unloads its libraries. Does nothing when the library was never loaded.
void ShutdownClient() noexcept;

// A status object that throws Firebird::FbException on every error; disposed with the holder.
class Status {
public:
    Status() : wrapper_(Master()->getStatus()) {}
    ~Status() { wrapper_.dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    Firebird::ThrowStatusWrapper* operator&() noexcept { return &wrapper_; }

private:
    Firebird::ThrowStatusWrapper wrapper_;
};

// Raises dbaccess::EDatabaseError with Firebird's message, its cause decided by the error codes
// (ConnectionLost: network error, server, database or attachment shut down; Cancelled: the
// statement was cancelled through cancelOperation).
[[noreturn]] void RaiseFromStatus(const Firebird::IStatus* status);
// Raises the error of a call that was cancelled before it reached Firebird (cause Cancelled).
[[noreturn]] void RaiseCancelled();
// Whether an error code (isc_...) of the error vector of `status` satisfies `match`.
template <class Match>
bool AnyErrorCode(const Firebird::IStatus* status, Match&& match) {
    // getErrors does not change the status; it is not const only by declaration.
    const ISC_STATUS* v = const_cast<Firebird::IStatus*>(status)->getErrors();
    for (; v && *v != isc_arg_end; v += *v == isc_arg_cstring ? 3 : 2)
        if (*v == isc_arg_gds && match(v[1])) return true;
    return false;
}
inline bool HasErrorCode(const Firebird::IStatus* status, ISC_STATUS code) {
    return AnyErrorCode(status, [code](ISC_STATUS c) { return c == code; });
}
// Runs `body`, turning a Firebird error into EDatabaseError (RaiseFromStatus).
template <class F>
decltype(auto) Translate(F&& body) {
    try {
        return std::forward<F>(body)();
    } catch (const Firebird::FbException& e) {
        RaiseFromStatus(e.getStatus());
    }
}

// Owns one reference of a Firebird interface; release() when dropped. Operations that end the
// object themselves (commit, detach, close, free) release it on success: Forget() afterwards.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) noexcept : p_(p) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) { Reset(); p_ = std::exchange(o.p_, nullptr); }
        return *this;
    }
    ~Ref() { Reset(); }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void Reset(T* p = nullptr) noexcept {
        if (p_) p_->release();
        p_ = p;
    }
    void Forget() noexcept { p_ = nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace quillon::firebird::fb
