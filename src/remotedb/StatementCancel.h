#pragma once
// TStatementCancel: the cancellation of the statement a remote database runs now. Its commands are
// serialized, so there is at most one such statement. The time limit, the request's cancellation
// signal and the administrator reach it from other threads; the first reason given wins, and the
// request that ran the statement turns its failure into "The statement was cancelled: <reason>".
//
// A cancel reaches the connection only between Start and Finish, so it never hits a statement of a
// later request.

#include <mutex>
#include <optional>
#include <string>

#include "dbaccess/DBIntf.h"

namespace quillon::remotedb {

inline constexpr char kCancelledByAdministrator[] = "the remote database was closed by the administrator";

// Who cancelled a statement, for counting; the reason text tells the client the same.
enum class TCancelCause { TimeLimit, ClientGone, Administrator, Stop };

class TStatementCancel {
public:
    explicit TStatementCancel(dbaccess::IDBConnection& connection) : connection_(connection) {}
    TStatementCancel(const TStatementCancel&) = delete;
    TStatementCancel& operator=(const TStatementCancel&) = delete;

    // A statement begins: no reason yet.
    void Start();
    // The statement has ended; later cancels do nothing until the next Start.
    void Finish();
    // Cancels the running statement, if there is one.
    void Cancel(const std::string& reason, TCancelCause cause);
    // Raises the cancelled statement's error when a cancel was asked for since Start.
    void ThrowIfCancelled() const;
    // The cause of the cancel asked for since Start, if any.
    std::optional<TCancelCause> Cause() const;

private:
    dbaccess::IDBConnection& connection_;
    mutable std::mutex mutex_;
    bool running_ = false;
    std::string reason_;
    TCancelCause cause_ = TCancelCause::TimeLimit;
};

}  // namespace quillon::remotedb
