#include "firebird/StatementCache.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace quillon::firebird {

namespace {

// Every cache of the process, for InvalidateAll; and the count of schema changes, which a lease
// compares with the count at its start to know whether its statement may still be kept.
struct TRegistry {
    std::mutex Mutex;
    std::vector<TStatementCache*> Caches;
    std::atomic<std::uint64_t> Generation{0};
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

bool Keepable(unsigned type) {
    switch (type) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd:
    case isc_info_sql_stmt_insert:
    case isc_info_sql_stmt_update:
    case isc_info_sql_stmt_delete:
    case isc_info_sql_stmt_exec_procedure:
        return true;
    default:
        return false;
    }
}

}  // namespace

TStatementLease::TStatementLease(TStatementLease&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)),
      stmt_(std::move(other.stmt_)),
      key_(std::move(other.key_)),
      type_(other.type_),
      generation_(other.generation_),
      reused_(other.reused_) {}

TStatementLease& TStatementLease::operator=(TStatementLease&& other) noexcept {
    if (this != &other) {
        Return();
        cache_ = std::exchange(other.cache_, nullptr);
        stmt_ = std::move(other.stmt_);
        key_ = std::move(other.key_);
        type_ = other.type_;
        generation_ = other.generation_;
        reused_ = other.reused_;
    }
    return *this;
}

void TStatementLease::Return() noexcept {
    if (stmt_ && cache_) cache_->Return(*this);
    Discard();
}

void TStatementLease::Discard() noexcept {
    TStatementCache::Free(stmt_);
    cache_ = nullptr;
    reused_ = false;
}

TStatementCache::TStatementCache() {
    auto& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    registry.Caches.push_back(this);
}

TStatementCache::~TStatementCache() {
    {
        auto& registry = Registry();
        std::lock_guard lock(registry.Mutex);
        std::erase(registry.Caches, this);
    }
    Clear();
}

TStatementLease TStatementCache::Acquire(Firebird::IAttachment* attachment, Firebird::ITransaction* tx,
                                         const std::string& sql, unsigned flags) {
    TStatementLease lease;
    lease.cache_ = this;
    lease.key_ = TStatementKey{sql, flags};
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(idle_.begin(), idle_.end(), [&](const TEntry& e) { return e.Key == lease.key_; });
        if (it != idle_.end()) {
            lease.stmt_ = std::move(it->Stmt);
            lease.type_ = it->Type;
            lease.generation_ = Registry().Generation.load();
            lease.reused_ = true;
            idle_.erase(it);
            return lease;
        }
    }
    // Read before preparing: a schema change while the text is compiled makes it unfit to keep.
    lease.generation_ = Registry().Generation.load();
    fb::Status st;
    lease.stmt_.Reset(attachment->prepare(&st, tx, 0, sql.c_str(), 3, flags));
    ++prepares_;
    lease.type_ = lease.stmt_->getType(&st);
    return lease;
}

void TStatementCache::Return(TStatementLease& lease) noexcept {
    if (!Keepable(lease.type_)) return;
    fb::Ref<Firebird::IStatement> evicted;
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock: InvalidateAll counts first and then empties the caches.
        if (lease.generation_ != Registry().Generation.load()) return;
        idle_.push_front(TEntry{std::move(lease.key_), lease.type_, std::move(lease.stmt_)});
        if (idle_.size() > Capacity) {
            evicted = std::move(idle_.back().Stmt);
            idle_.pop_back();
        }
    }
    Free(evicted);
}

std::vector<fb::Ref<Firebird::IStatement>> TStatementCache::TakeAll() {
    std::lock_guard lock(mutex_);
    std::vector<fb::Ref<Firebird::IStatement>> taken;
    taken.reserve(idle_.size());
    for (TEntry& e : idle_) taken.push_back(std::move(e.Stmt));
    idle_.clear();
    return taken;
}

void TStatementCache::Clear() noexcept {
    for (auto& stmt : TakeAll()) Free(stmt);
}

std::size_t TStatementCache::IdleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void TStatementCache::InvalidateAll() noexcept {
    auto& registry = Registry();
    std::vector<fb::Ref<Firebird::IStatement>> taken;
    {
        std::lock_guard lock(registry.Mutex);
        ++registry.Generation;
        for (TStatementCache* cache : registry.Caches)
            for (auto& stmt : cache->TakeAll()) taken.push_back(std::move(stmt));
    }
    // Outside the locks: freeing waits for the attachment when its own thread is inside a call.
    for (auto& stmt : taken) Free(stmt);
}

void TStatementCache::Free(fb::Ref<Firebird::IStatement>& stmt) noexcept {
    if (!stmt) return;
    try {
        fb::Status st;
        stmt->free(&st);
        stmt.Forget();
    } catch (const Firebird::FbException&) {
        stmt.Reset();  // the attachment is gone or going; the reference is all that is left
    }
}

}  // namespace quillon::firebird
