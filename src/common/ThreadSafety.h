#pragma once
// Clang's thread-safety attributes, checked by -Wthread-safety in the clang build: a mutex type is
// a CAPABILITY, a field it guards is GUARDED_BY it, and a function that needs it held REQUIRES it.
// Other compilers see nothing.
//
//     mutable TMutex mutex_;
//     std::size_t count_ GUARDED_BY(mutex_) = 0;
//     void Grow() REQUIRES(mutex_);

#if defined(__clang__)
#define QUILLON_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUILLON_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) QUILLON_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY QUILLON_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUILLON_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) QUILLON_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUILLON_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUILLON_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUILLON_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QUILLON_THREAD_ANNOTATION(lock_returned(x))
