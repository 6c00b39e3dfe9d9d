#pragma once
// TStatementCancel: the cancellation of the statement a remote database runs now. Its commands are
// serialized, so there is at most one such statement, and each run of one gets a number of its own.
//
// Who fires it, from any thread: the time limit (the timer service's thread), the request's
// cancellation signal (the HTTP server's threads: a client that disconnected, a failed write, the
// stop) and the administrator's removal. The first reason given wins, and the request that ran the
// statement turns its failure into "The statement was cancelled: <reason>".
// Who polls it: the batch loop before each row (ThrowIfCancelled); through the connection's own
// cancellation (IDBConnection::CancelOperation) the driver before each execute and fetch, and the
// fetch-ahead thread between fetches; the Firebird call in progress is interrupted by the raise.
//
// A cancel reaches the connection only between Start and Finish, and a cancel aimed at one run
// (CancelRun) never hits a later one. Finish resets the connection's cancellation, so nothing of it
// is left for the next request.
//
// A cancel the database server does not honour has the connection given up: the call returns with a
// lost connection, the request answers, and its remote database goes. That is when the call the
// cancel found running has not returned after kGiveUpCallAfter (IDBConnection::AbortIfCancelIgnored),
// or when the run as a whole, the undo of a cancelled batch included, has not ended after
// kGiveUpRunAfter (a server that answers none of the calls that follow a cancel).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/Mutex.h"
#include "dbaccess/DBIntf.h"
#include "dbaccess/DatabaseError.h"
#include "remotedb/PoolTimer.h"

namespace quillon::remotedb {

inline constexpr char kCancelledByAdministrator[] = "the remote database was closed by the administrator";

// Who cancelled a statement, for counting; the reason text tells the client the same.
enum class TCancelCause { TimeLimit, ClientGone, Administrator, Stop };

class TStatementCancel {
public:
    static constexpr auto kGiveUpCallAfter = std::chrono::seconds(2);
    static constexpr auto kGiveUpRunAfter = std::chrono::seconds(10);

    explicit TStatementCancel(dbaccess::IDBConnection& connection) : connection_(connection) {}
    TStatementCancel(const TStatementCancel&) = delete;
    TStatementCancel& operator=(const TStatementCancel&) = delete;

    // A statement begins: no reason yet. Returns the number of this run.
    std::uint64_t Start();
    // The statement has ended; later cancels do nothing until the next Start. The connection's
    // cancellation is reset.
    void Finish();
    // Cancels the running statement, if there is one.
    void Cancel(const std::string& reason, TCancelCause cause);
    // Cancels the statement only while run `run` is the one running.
    void CancelRun(std::uint64_t run, const std::string& reason, TCancelCause cause);
    // Raises the cancelled statement's error when a cancel was asked for since Start: with the
    // cause Cancelled, or with ConnectionLost (the connection was lost meanwhile, or given up).
    void ThrowIfCancelled(
        dbaccess::TDatabaseErrorCause cause = dbaccess::TDatabaseErrorCause::Cancelled) const;
    // The cause of the cancel asked for since Start, if any.
    std::optional<TCancelCause> Cause() const;

private:
    void CancelLocked(const std::string& reason, TCancelCause cause) REQUIRES(mutex_);

    dbaccess::IDBConnection& connection_;
    mutable TMutex mutex_;
    bool running_ GUARDED_BY(mutex_) = false;
    std::uint64_t run_ GUARDED_BY(mutex_) = 0;
    std::string reason_ GUARDED_BY(mutex_);
    TCancelCause cause_ GUARDED_BY(mutex_) = TCancelCause::TimeLimit;
    // What the give-up timers of a cancelled run share with it; their expiries may outlive this
    // object. Made by the cancel, so that a run nobody cancels costs nothing of it.
    struct TGiveUp {
        TMutex Mutex;
        bool Running GUARDED_BY(Mutex) = true;  // false from Finish on
        bool GivenUp GUARDED_BY(Mutex) = false;
    };
    std::shared_ptr<TGiveUp> giveUp_ GUARDED_BY(mutex_);
    std::unique_ptr<TPoolTimer> giveUpCall_ GUARDED_BY(mutex_);  // armed by a cancel, until Finish
    std::unique_ptr<TPoolTimer> giveUpRun_ GUARDED_BY(mutex_);
};

}  // namespace quillon::remotedb
