#pragma once
// TDatabaseRegistry: the module's remote databases by id, the trash list of removed ones, the
// module lock and the gate through which idle expiries reach the registry.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Mutex.h"
#include "remotedb/ExpiryGate.h"
#include "remotedb/RemoteDatabase.h"

namespace quillon::remotedb {

class TDatabaseRegistry {
public:
    // Called under the module lock for every database that Remove or an expiry takes out.
    using TRemovedEvent = std::function<void(TRemoteDatabase&)>;

    explicit TDatabaseRegistry(TRemovedEvent onRemoved);
    // Closes the expiry gate first, so no expiry runs into a registry that is going away, then
    // destroys every database still registered, each exactly once and outside the lock.
    ~TDatabaseRegistry();
    TDatabaseRegistry(const TDatabaseRegistry&) = delete;
    TDatabaseRegistry& operator=(const TDatabaseRegistry&) = delete;

    // Registers `database` and routes its idle expiry here; set its other fields before, since
    // other threads see it from now on. False (and nothing registered) when `maxDatabases` (0: no
    // limit) are registered already.
    bool Add(const std::shared_ptr<TRemoteDatabase>& database, std::size_t maxDatabases);
    std::size_t Count();
    // Takes back a database whose creation failed after Add; the removal hook does not run.
    void Discard(const std::string& Id);
    std::shared_ptr<TRemoteDatabase> Find(const std::string& Id);
    // Find, marking the database in use before an expiry can take it; see InUse.
    std::shared_ptr<TRemoteDatabase> Acquire(const std::string& Id);
    // A handle that marks `database` in use (TRemoteDatabase::BeginUse) until the handle and its
    // copies are gone.
    static std::shared_ptr<TRemoteDatabase> InUse(std::shared_ptr<TRemoteDatabase> database);
    void Remove(const std::string& Id);
    // The administrator's removal: cancels the statement the database runs now, then removes it.
    void Close(const std::string& Id);
    // Visits every registered remote database under the module lock.
    void ForEach(const std::function<void(TRemoteDatabase&)>& visit);

private:
    using TReleasedDatabases = std::vector<std::shared_ptr<TRemoteDatabase>>;

    // The idle timer's end: removes the database unless a touch has re-armed its timer meanwhile
    // or a request uses it.
    void Expire(const std::string& Id);
    // Takes `Id` out of the registry into the trash and empties the trash; the caller holds the
    // module lock and lets the result go after releasing it.
    TReleasedDatabases Unregister(const std::string& Id) REQUIRES(FDBSection);

    // Locking: FDBSection (the module lock, re-entrant) guards FDatabases and FTrash only. It is
    // never held while SQL runs, rows are written, a connection opens or closes, or a database's
    // CommandLock() is awaited. Removed databases are destroyed after it is released, by whoever
    // drops the last reference: shared ownership keeps a database alive while a running request
    // holds it.
    TRecursiveMutex FDBSection;
    std::unordered_map<std::string, std::shared_ptr<TRemoteDatabase>> FDatabases GUARDED_BY(FDBSection);
    TReleasedDatabases FTrash GUARDED_BY(FDBSection);
    TRemovedEvent FOnRemoved;
    // Shared with the expiry callbacks, so the gate outlives the registry for late expiries.
    std::shared_ptr<TExpiryGate> FExpiryGate;
};

}  // namespace quillon::remotedb
