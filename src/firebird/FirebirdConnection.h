#pragma once
// TFirebirdConnection: one Firebird attachment with what the driver keeps per attachment.
//
// Parameters ("name=value" lines, names ignoring ASCII case, the first line of a name counts):
// Database (a file path opens the database embedded, "host[/port]:path" goes to a server),
// User_Name, Password, ServerCharSet (default UTF8), RoleName. SetPageBuffers, before attaching,
// asks for a page cache of that many pages (0: the engine's own setting); the engine heeds it when
// the attachment is the first to the database in its process. SetFetchAhead decides whether the
// rows of long results are read ahead on a thread of their own (TRowPrefetcher); by default only
// with more than two hardware threads: on fewer, that thread takes its core from the one that
// encodes and sends the rows, and a stream measured slower with it than without.
//
// Transactions: BeginTransaction starts a read-committed (record_version) transaction that waits
// up to 30 seconds for a row lock held by another transaction (a client may keep its transaction
// open across requests: waiting forever would hang the request, not waiting at all would fail on
// every short overlap). Statements of this connection run in it until it ends; without it every
// statement runs in a transaction of its own (TStatementTransaction).
//
// Detaching, and destroying the connection, closes every query that uses it, rolls back the open
// transaction and frees the prepared statements kept for reuse (see StatementCache.h); a query
// that outlives its connection is told and fails from then on.
// Errors of the database raise quillon::Exception with kind "EDatabaseError" and Firebird's text.
//
// Not thread-safe, except Attached(): a connection with its queries is used by one thread at a
// time.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dbaccess/DatabaseError.h"
#include "firebird/CancelState.h"
#include "firebird/CharSets.h"
#include "firebird/FirebirdApi.h"
#include "firebird/StatementCache.h"

namespace quillon::firebird {

class TFirebirdConnection;
class TFirebirdQuery;

// What a column's declaration says beyond the message metadata (DeclaredColumn.h); 0: not known.
struct TDeclaredColumn {
    int Precision = 0;     // of a NUMERIC or DECIMAL column
    int BytesPerChar = 0;  // of a text column's own character set
};

// The transaction begun through TFirebirdConnection::BeginTransaction. It lives as long as it is
// open: a holder of a weak reference finds it gone once the connection ended it.
struct TClientTransaction {
    TFirebirdConnection& Connection;
    fb::Ref<Firebird::ITransaction> Tx;
};

class TFirebirdConnection {
public:
    // The name this driver reports as the SQL dialect of its connections.
    static constexpr std::string_view kDriverName = "DevartInterBase";

    explicit TFirebirdConnection(std::vector<std::string> params);
    ~TFirebirdConnection();
    TFirebirdConnection(const TFirebirdConnection&) = delete;
    TFirebirdConnection& operator=(const TFirebirdConnection&) = delete;

    const std::vector<std::string>& Params() const noexcept { return params_; }
    // Value of the first line named `name`; "" when there is none.
    std::string Param(std::string_view name) const;

    // May be read from any thread (the administration list asks every connection while its own
    // requests may be running).
    bool Attached() const noexcept { return attached_.load(); }
    void SetPageBuffers(std::uint32_t pages) noexcept { pageBuffers_ = pages; }
    // Seconds the client library is given to reach a database server (0: its own default); an
    // embedded database ignores it.
    void SetConnectTimeout(std::int32_t seconds) noexcept { connectTimeout_ = seconds; }
    void SetFetchAhead(bool on) noexcept { fetchAhead_ = on; }
    bool FetchAhead() const noexcept { return fetchAhead_; }
    // Both do nothing when already in that state.
    void Attach();
    void Detach();
    // Asks the server whether the attachment still works; raises EDatabaseError when not.
    void Ping();
    // Cancellation. Any thread may fire it with CancelOperation: the Firebird call that runs on the
    // attachment now fails with Firebird's cancellation error, and so does every later call of the
    // connection's queries (executes, fetches, the fetch-ahead thread's fetches) until the owning
    // thread calls ResetCancel, which also drops a cancellation that Firebird still holds for a
    // call that never came. The queries poll it between calls (Cancellation), so a cancel that
    // falls between two short calls is not lost.
    void CancelOperation() noexcept;
    void ResetCancel() noexcept;
    // False: Firebird refuses cancellation of the attachment (a raise it holds is dropped) and
    // CancelOperation is ignored, so that an undo or rollback cannot be cut short; true restores it.
    void SetCancellable(bool cancellable) noexcept;
    TCancelState& Cancellation() noexcept { return cancel_; }
    // From any thread: closes the attachment from the client's side (a detach under way too), so
    // that a call blocked on a server that stopped answering returns. An embedded attachment (a
    // Database that names a file) has no such side: nothing happens.
    bool Abort() noexcept;
    // From any thread, some time after CancelOperation: when the call that the cancel found
    // running is running still (the server never honoured it), gives the attachment up as Abort
    // does, so that the call returns with a lost connection. True when it did.
    bool AbortIfCancelIgnored() noexcept;
    // Runs one execute or fetch of the connection's queries with its errors translated
    // (fb::Translate): refused while a cancel is in force and counted while it runs
    // (TCancellableCall). A loss of the attachment that it reports gives the attachment up at once
    // (Abort): nothing run on it can succeed any more, and no later call of the request (a
    // rollback, the release of its statements) then waits on a server that has dropped it.
    template <class Call>
    decltype(auto) RunCall(Call&& call) {
        const TCancellableCall counted(cancel_);
        try {
            return fb::Translate(std::forward<Call>(call));
        } catch (const dbaccess::EDatabaseError& error) {
            if (error.ConnectionLost()) Abort();
            throw;
        }
    }

    // True while the transaction begun through BeginTransaction is open.
    bool InTransaction() const noexcept { return static_cast<bool>(clientTx_); }
    // Attaches when needed and starts the client's transaction; refused while one is open.
    std::weak_ptr<TClientTransaction> BeginTransaction();
    // Ends the client's transaction; the connection is out of it afterwards whatever happens. A
    // commit that fails is rolled back and its error raised; when the rollback fails too (or a
    // rollback asked for fails), the transaction cannot be ended and the error raised has the
    // cause ConnectionLost: the attachment is broken and must be replaced.
    void EndTransaction(bool commit);

    // For the driver's own units: the attachment, the transaction statements run in (nullptr
    // without the client's), the statement cache and the remembered decimal precisions.
    Firebird::IAttachment* Attachment() const noexcept { return attachment_.get(); }
    Firebird::ITransaction* CurrentTransaction() const noexcept;
    // A new transaction with the parameters above; a read-only one (read committed, which the
    // engine treats as committed from its start) costs no page write when it ends.
    fb::Ref<Firebird::ITransaction> StartTransaction(bool readOnly = false);
    TStatementCache& Statements() noexcept { return statements_; }
    // Declarations of columns looked up so far, keyed "relation\x1Ffield".
    std::map<std::string, TDeclaredColumn>& DeclaredColumns() noexcept { return declaredColumns_; }
    // The character set of the attachment (UTF8 until attached).
    const TConnectionCharSet& CharSet() const noexcept { return charset_; }
    // Before a DDL statement runs: idle prepared statements (of every connection) hold the tables
    // it may drop and describe the old schema, and so may remembered declarations.
    void SchemaChanging() noexcept;

    void Register(TFirebirdQuery* query);
    void Unregister(TFirebirdQuery* query) noexcept;

private:
    [[noreturn]] static void RaiseLeftOpen(const Firebird::IStatus* status);
    bool AbortLocked() noexcept;

    std::vector<std::string> params_;
    fb::Ref<Firebird::IAttachment> attachment_;
    // Guards attachment_ against CancelOperation from other threads while Attach or Detach
    // replaces it; the owning thread reads it without the lock.
    std::mutex cancelMutex_;
    Firebird::IAttachment* detaching_ = nullptr;  // the attachment a Detach is closing, for Abort
    TCancelState cancel_;
    // The calls ended when a cancel found one running; watched until the cancel is dealt with.
    std::uint64_t watchedCallsEnded_ = 0;  // guarded by cancelMutex_
    bool watching_ = false;                // guarded by cancelMutex_
    bool cancellable_ = true;  // guarded by cancelMutex_
    std::atomic<bool> attached_{false};
    // Declared after the attachment, so that its statements go before the attachment does.
    TStatementCache statements_;
    std::shared_ptr<TClientTransaction> clientTx_;
    std::vector<TFirebirdQuery*> queries_;
    std::map<std::string, TDeclaredColumn> declaredColumns_;
    std::uint32_t pageBuffers_ = 0;
    std::int32_t connectTimeout_ = 0;
    bool fetchAhead_ = std::thread::hardware_concurrency() > 2;
    TConnectionCharSet charset_;
};

}  // namespace quillon::firebird
