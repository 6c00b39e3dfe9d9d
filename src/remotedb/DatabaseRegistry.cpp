/*
 * Keeps the remote databases by id and decides when each leaves: by removal, by idle expiry or
 * with the registry itself. Lookups and changes of the map run under the module lock, while
 * removed databases are moved into a local list that is destroyed after unlocking. Requests take a
 * counted handle through Acquire, and Expire checks that use under the same lock before it removes
 * anything.
 */
#include "remotedb/DatabaseRegistry.h"

#include <iterator>

#include "remotedb/ConnectionCloser.h"
#include "remotedb/EngineEvents.h"

namespace quillon::remotedb {

// The returned pointer has its own reference count, and its deleter ends the use instead of
// deleting the object. The deleter also owns the original pointer, so the database outlives the
// handle even when the registry drops it meanwhile.
std::shared_ptr<TRemoteDatabase> TDatabaseRegistry::InUse(std::shared_ptr<TRemoteDatabase> database) {
    database->BeginUse();
    TRemoteDatabase* raw = database.get();
    return std::shared_ptr<TRemoteDatabase>(raw, [held = std::move(database)](TRemoteDatabase*) { held->EndUse(); });
}

TDatabaseRegistry::TDatabaseRegistry(TRemovedEvent onRemoved)
    : FOnRemoved(std::move(onRemoved)), FExpiryGate(std::make_shared<TExpiryGate>()) {}

TDatabaseRegistry::~TDatabaseRegistry() {
    // Must come before the lock is taken: Close waits for expiries already inside, and those need
    // the module lock to finish.
    FExpiryGate->Close();
    TReleasedDatabases released;
    {
        TRecursiveLock lock(FDBSection);
        for (auto& entry : FDatabases) released.push_back(std::move(entry.second));
        FDatabases.clear();
        std::move(FTrash.begin(), FTrash.end(), std::back_inserter(released));
        FTrash.clear();
    }
    // `released` hands the connections to the closer here, outside the lock; a stop waits for
    // their closes, bounded by their deadline.
    released.clear();
    TConnectionCloser::Instance().WaitIdle(TConnectionCloser::kDeadline + std::chrono::seconds(1));
}

bool TDatabaseRegistry::Add(const std::shared_ptr<TRemoteDatabase>& database, std::size_t maxDatabases) {
    // The callback owns the gate but holds the registry only as a bare pointer, which it uses
    // solely inside Pass, where a closed gate turns it away.
    database->SetOnTimeout([gate = FExpiryGate, this](const std::string& id) {
        gate->Pass([&] { Expire(id); });
    });
    TRecursiveLock lock(FDBSection);
    // Checked under the lock that also covers the insertion, so concurrent calls cannot exceed the
    // limit together. With a limit of 2 and 2 registered, the third is refused.
    if (maxDatabases != 0 && FDatabases.size() >= maxDatabases) return false;
    FDatabases.emplace(database->Id(), database);
    return true;
}

std::size_t TDatabaseRegistry::Count() {
    TRecursiveLock lock(FDBSection);
    return FDatabases.size();
}

void TDatabaseRegistry::Discard(const std::string& Id) {
    TRecursiveLock lock(FDBSection);
    FDatabases.erase(Id);
}

std::shared_ptr<TRemoteDatabase> TDatabaseRegistry::Find(const std::string& Id) {
    TRecursiveLock lock(FDBSection);
    auto found = FDatabases.find(Id);
    return found == FDatabases.end() ? nullptr : found->second;
}

std::shared_ptr<TRemoteDatabase> TDatabaseRegistry::Acquire(const std::string& Id) {
    TRecursiveLock lock(FDBSection);
    auto found = FDatabases.find(Id);
    if (found == FDatabases.end()) return nullptr;
    // The use begins while the lock is still held. An expiry therefore either sees it and gives
    // up, or has already removed the database and this lookup returns null.
    return InUse(found->second);
}

TDatabaseRegistry::TReleasedDatabases TDatabaseRegistry::Unregister(const std::string& Id) {
    auto found = FDatabases.find(Id);
    if (found != FDatabases.end()) {
        FTrash.push_back(std::move(found->second));
        FDatabases.erase(found);
        // Runs after the erase, so a lookup from the hook no longer finds the id. If the hook
        // throws, the database stays in the trash until the next Unregister or the destructor
        // collects it.
        FOnRemoved(*FTrash.back());
    }
    TReleasedDatabases released;
    released.swap(FTrash);
    return released;
}

void TDatabaseRegistry::Close(const std::string& Id) {
    // The pointer from Find lives only for this statement, so it does not keep the database alive
    // through the removal below.
    if (auto database = Find(Id)) database->StatementCancel().Cancel(kCancelledByAdministrator, TCancelCause::Administrator);
    Remove(Id);
}

void TDatabaseRegistry::Remove(const std::string& Id) {
    TReleasedDatabases released;
    {
        TRecursiveLock lock(FDBSection);
        released = Unregister(Id);
    }
    // `released` is destroyed here, after the lock is gone, unless a request still holds it.
}

void TDatabaseRegistry::Expire(const std::string& Id) {
    TReleasedDatabases released;
    {
        TRecursiveLock lock(FDBSection);
        auto found = FDatabases.find(Id);
        // A request touched it after the timer fired: the new idle period wins.
        if (found == FDatabases.end() || found->second->IdleTimerArmed() || found->second->InUse()) return;
        released = Unregister(Id);
    }
    engine_events::DatabaseExpired();
}

// The visitor must not add or remove databases: the re-entrant lock would let it, but the loop's
// iterator could become invalid.
void TDatabaseRegistry::ForEach(const std::function<void(TRemoteDatabase&)>& visit) {
    TRecursiveLock lock(FDBSection);
    for (auto& entry : FDatabases) visit(*entry.second);
}

}  // namespace quillon::remotedb
