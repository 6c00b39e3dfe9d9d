#pragma once
// TStatementCache: the prepared statements of one connection, kept for reuse.
//
// The protocol engine makes a new query for every request, and preparing the same text again
// costs several times what running the prepared statement does. The cache keeps up to Capacity
// idle statements, keyed by the exact text sent to Firebird and the prepare flags (the dialect is
// always 3), and drops the least recently used beyond that.
//
// A statement is lent to one query at a time: while a query holds it, it is not in the cache, so a
// second query with the same text prepares its own. A statement comes back when its lease ends;
// only data manipulation and queries are kept: DDL, transaction control and the like are freed.
// Firebird 3 statements are not bound to the transaction they were prepared in.
//
// Schema changes: a prepared statement keeps the table formats it was compiled with (a new column
// stays invisible, a dropped one is still written) and holds the tables it uses, so that another
// attachment cannot drop them. InvalidateAll, called by the driver before every DDL statement it
// runs, frees the idle statements of every connection of the process and keeps the statements in
// use then from coming back. Changes made outside this process are not seen by idle statements.
//
// Thread safety: a cache belongs to its connection's thread; only InvalidateAll comes from other
// threads, and it frees the idle statements it takes on the calling thread.

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "firebird/FirebirdApi.h"

namespace quillon::firebird {

class TStatementCache;

struct TStatementKey {
    std::string Sql;
    unsigned Flags = 0;
    bool operator==(const TStatementKey&) const = default;
};

// A prepared statement lent to one user; it goes back to its cache when the lease ends.
class TStatementLease {
public:
    TStatementLease() = default;
    TStatementLease(TStatementLease&& other) noexcept;
    TStatementLease& operator=(TStatementLease&& other) noexcept;
    ~TStatementLease() { Return(); }

    Firebird::IStatement* operator->() const noexcept { return stmt_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(stmt_); }
    unsigned Type() const noexcept { return type_; }
    // True when the statement was prepared for an earlier lease.
    bool Reused() const noexcept { return reused_; }

    // Hands the statement back to the cache (which may free it); the lease is empty afterwards.
    void Return() noexcept;
    // Frees the statement instead: it must not be used again.
    void Discard() noexcept;

private:
    friend class TStatementCache;

    TStatementCache* cache_ = nullptr;
    fb::Ref<Firebird::IStatement> stmt_;
    TStatementKey key_;
    unsigned type_ = 0;
    std::uint64_t generation_ = 0;
    bool reused_ = false;
};

class TStatementCache {
public:
    static constexpr std::size_t Capacity = 32;

    TStatementCache();
    ~TStatementCache();
    TStatementCache(const TStatementCache&) = delete;
    TStatementCache& operator=(const TStatementCache&) = delete;

    // An idle statement prepared from `sql` with `flags`, or a new one prepared in `tx`.
    // Raises Firebird::FbException when preparing fails.
    TStatementLease Acquire(Firebird::IAttachment* attachment, Firebird::ITransaction* tx,
                            const std::string& sql, unsigned flags);
    // Frees every idle statement (before the attachment goes, or when they are suspect).
    void Clear() noexcept;

    // Statements this cache prepared, and those idle now; for tests and diagnostics.
    std::size_t Prepares() const noexcept { return prepares_; }
    std::size_t IdleCount() const;

    // The schema is changing: frees the idle statements of every cache in the process, and the
    // statements lent out now are freed when they come back.
    static void InvalidateAll() noexcept;

private:
    friend class TStatementLease;

    struct TEntry {
        TStatementKey Key;
        unsigned Type;
        fb::Ref<Firebird::IStatement> Stmt;
    };

    void Return(TStatementLease& lease) noexcept;
    // Takes every idle statement out, for freeing outside the lock.
    std::vector<fb::Ref<Firebird::IStatement>> TakeAll();
    static void Free(fb::Ref<Firebird::IStatement>& stmt) noexcept;

    mutable std::mutex mutex_;
    std::list<TEntry> idle_;  // most recently returned first
    std::size_t prepares_ = 0;
};

}  // namespace quillon::firebird
