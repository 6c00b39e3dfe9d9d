#include "firebird/FirebirdConnection.h"

#include <algorithm>

#include "common/Ascii.h"
#include "common/Exception.h"
#include "common/ScopeGuard.h"
#include "dbaccess/DatabaseError.h"
#include "dbaccess/ParamLines.h"
#include "firebird/FirebirdQuery.h"

namespace quillon::firebird {

namespace {

constexpr unsigned kLockTimeoutSeconds = 30;

// Builds a parameter block with the client's builder and hands its bytes to `use`.
template <class Fill, class Use>
auto WithXpb(unsigned kind, Fill&& fill, Use&& use) {
    fb::Status status;
    Firebird::IXpbBuilder* xpb = fb::Util()->getXpbBuilder(&status, kind, nullptr, 0);
    ScopeGuard dispose([xpb] { xpb->dispose(); });
    fill(xpb, &status);
    return use(xpb->getBufferLength(&status), xpb->getBuffer(&status));
}

// Whether a Database parameter names a database on a server ("host:path", "host/port:path",
// "inet://...") rather than a file the engine in this process opens ("/path", "C:\\path").
bool OverNetwork(std::string_view database) {
    if (database.find("://") != std::string_view::npos) return true;
    const std::size_t colon = database.find(':');
    return colon != std::string_view::npos && colon > 1 && database.front() != '/';
}

// One cancelOperation call; a refusal is the caller's to read as it means (see the callers).
void SignalAttachment(Firebird::IAttachment* attachment, int kind) noexcept {
    try {
        fb::Status status;
        attachment->cancelOperation(&status, kind);
    } catch (const Firebird::FbException&) {
    }
}

}  // namespace

TFirebirdConnection::TFirebirdConnection(std::vector<std::string> params) : params_(std::move(params)) {}

TFirebirdConnection::~TFirebirdConnection() {
    try {
        Detach();
    } catch (...) {
        // The attachment is gone either way: the server rolls back what the detach left open.
    }
    for (TFirebirdQuery* query : std::exchange(queries_, {})) query->ConnectionGone();
}

std::string TFirebirdConnection::Param(std::string_view name) const { return dbaccess::ParamLineValue(params_, name); }

void TFirebirdConnection::Attach() {
    if (Attached()) return;
    const std::string database = Param("Database");
    if (database.empty())
        throw Exception("The connection parameter 'Database' is empty", "EDatabaseError");
    std::string charset = ascii::ToUpper(Param("ServerCharSet"));
    if (charset.empty()) charset = "UTF8";
    TConnectionCharSet connectionCharSet(charset);
    const std::string user = Param("User_Name");
    const std::string password = Param("Password");
    const std::string role = Param("RoleName");

    fb::Translate([&] {
        auto attachment = WithXpb(
            Firebird::IXpbBuilder::DPB,
            [&](Firebird::IXpbBuilder* dpb, Firebird::ThrowStatusWrapper* st) {
                if (!user.empty()) dpb->insertString(st, isc_dpb_user_name, user.c_str());
                if (!password.empty()) dpb->insertString(st, isc_dpb_password, password.c_str());
                if (!role.empty()) dpb->insertString(st, isc_dpb_sql_role_name, role.c_str());
                dpb->insertString(st, isc_dpb_lc_ctype, charset.c_str());
                dpb->insertInt(st, isc_dpb_sql_dialect, 3);
                if (connectTimeout_ > 0) dpb->insertInt(st, isc_dpb_connect_timeout, connectTimeout_);
                if (pageBuffers_ != 0) {
                    // An engine in Super mode sizes the cache of a database it opens from its
                    // configuration only, which the attachment may carry for an engine in this
                    // process; engines that keep a cache per attachment take the page count.
                    // A server over the network ignores both for a database it has open.
                    const std::string config = "DefaultDbCachePages=" + std::to_string(pageBuffers_);
                    dpb->insertString(st, isc_dpb_config, config.c_str());
                    dpb->insertInt(st, isc_dpb_num_buffers, static_cast<int>(pageBuffers_));
                }
            },
            [&](unsigned length, const unsigned char* bytes) {
                fb::Status status;
                fb::Ref<Firebird::IProvider> provider(fb::Master()->getDispatcher());
                return fb::Ref<Firebird::IAttachment>(
                    provider->attachDatabase(&status, database.c_str(), length, bytes));
            });
        std::lock_guard lock(cancelMutex_);
        attachment_ = std::move(attachment);
    });
    charset_ = connectionCharSet;
    attached_ = true;
}

void TFirebirdConnection::Ping() {
    if (!Attached()) throw Exception("The connection is not attached", "EDatabaseError");
    fb::Translate([&] {
        fb::Status status;
        attachment_->ping(&status);
    });
}

void TFirebirdConnection::Detach() {
    if (!Attached()) return;
    for (TFirebirdQuery* query : queries_) query->ConnectionDetaching();
    if (clientTx_) {
        try {
            fb::Status status;
            clientTx_->Tx->rollback(&status);
            clientTx_->Tx.Forget();
        } catch (const Firebird::FbException&) {
            // The detach below ends it on the server in any case.
        }
        clientTx_.reset();
    }
    declaredColumns_.clear();
    statements_.Clear();
    attached_ = false;
    fb::Ref<Firebird::IAttachment> attachment;
    {
        std::lock_guard lock(cancelMutex_);
        attachment = std::move(attachment_);
        detaching_ = attachment.get();
    }
    ScopeGuard detached([this] {
        std::lock_guard lock(cancelMutex_);
        detaching_ = nullptr;
    });
    fb::Translate([&] {
        fb::Status status;
        attachment->detach(&status);
        attachment.Forget();
    });
}

void TFirebirdConnection::CancelOperation() noexcept {
    // The flag is set under the lock that ResetCancel takes: a reset that saw it waits for the
    // raise, so it never comes after the reset and cancels a call of the one who reset.
    std::lock_guard lock(cancelMutex_);
    if (!cancellable_) return;
    cancel_.Requested = true;
    watching_ = cancel_.CallsInFlight > 0;
    watchedCallsEnded_ = cancel_.CallsEnded;
    // A refusal means nothing was running: the flag stops the next call.
    if (attachment_) SignalAttachment(attachment_.get(), fb_cancel_raise);
}

bool TFirebirdConnection::AbortLocked() noexcept {
    // An embedded engine has no client's side to close: aborting one of its attachments while it
    // detaches breaks the engine.
    if (!OverNetwork(Param("Database"))) return false;
    Firebird::IAttachment* attachment = attachment_ ? attachment_.get() : detaching_;
    if (!attachment) return false;
    SignalAttachment(attachment, fb_cancel_abort);
    return true;
}

bool TFirebirdConnection::Abort() noexcept {
    std::lock_guard lock(cancelMutex_);
    return AbortLocked();
}

bool TFirebirdConnection::AbortIfCancelIgnored() noexcept {
    std::lock_guard lock(cancelMutex_);
    if (!watching_ || !cancel_.Requested || cancel_.CallsInFlight == 0 || cancel_.CallsEnded != watchedCallsEnded_)
        return false;
    watching_ = false;
    return AbortLocked();
}

void TFirebirdConnection::ResetCancel() noexcept {
    std::lock_guard lock(cancelMutex_);
    watching_ = false;
    if (!cancel_.Requested.exchange(false) || !attachment_ || !cancellable_) return;
    // A raise that found no call running waits in the attachment for the next one; disabling
    // cancellation drops it, enabling makes the attachment cancellable again. An attachment that
    // refuses either fails its next call with its own error.
    SignalAttachment(attachment_.get(), fb_cancel_disable);
    SignalAttachment(attachment_.get(), fb_cancel_enable);
}

void TFirebirdConnection::SetCancellable(bool cancellable) noexcept {
    std::lock_guard lock(cancelMutex_);
    cancellable_ = cancellable;
    if (!cancellable) {
        cancel_.Requested = false;
        watching_ = false;
    }
    if (attachment_) SignalAttachment(attachment_.get(), cancellable ? fb_cancel_enable : fb_cancel_disable);
}

Firebird::ITransaction* TFirebirdConnection::CurrentTransaction() const noexcept {
    return clientTx_ ? clientTx_->Tx.get() : nullptr;
}

fb::Ref<Firebird::ITransaction> TFirebirdConnection::StartTransaction(bool readOnly) {
    if (!attachment_) throw Exception("The database connection is not open", "EDatabaseError");
    return fb::Translate([&] {
        return WithXpb(
            Firebird::IXpbBuilder::TPB,
            [readOnly](Firebird::IXpbBuilder* tpb, Firebird::ThrowStatusWrapper* st) {
                tpb->insertTag(st, readOnly ? isc_tpb_read : isc_tpb_write);
                tpb->insertTag(st, isc_tpb_read_committed);
                tpb->insertTag(st, isc_tpb_rec_version);
                tpb->insertTag(st, isc_tpb_wait);
                tpb->insertInt(st, isc_tpb_lock_timeout, kLockTimeoutSeconds);
            },
            [this](unsigned length, const unsigned char* bytes) {
                fb::Status status;
                return fb::Ref<Firebird::ITransaction>(attachment_->startTransaction(&status, length, bytes));
            });
    });
}

std::weak_ptr<TClientTransaction> TFirebirdConnection::BeginTransaction() {
    if (clientTx_) throw Exception("A transaction is already open on this connection", "EDatabaseError");
    Attach();
    clientTx_ = std::make_shared<TClientTransaction>(TClientTransaction{*this, StartTransaction()});
    return clientTx_;
}

void TFirebirdConnection::EndTransaction(bool commit) {
    if (!clientTx_) return;
    // The client is told it is no longer in a transaction whatever happens here, so the Firebird
    // transaction must end with this call: a failed commit is rolled back at once.
    std::shared_ptr<TClientTransaction> ending = std::move(clientTx_);
    Firebird::ITransaction* tx = ending->Tx.get();
    for (TFirebirdQuery* query : queries_) query->TransactionEnding(tx);
    try {
        fb::Status status;
        if (commit)
            tx->commit(&status);
        else
            tx->rollback(&status);
        ending->Tx.Forget();
        return;
    } catch (const Firebird::FbException& e) {
        if (!commit) RaiseLeftOpen(e.getStatus());
        try {
            fb::Status status;
            tx->rollback(&status);
            ending->Tx.Forget();
        } catch (const Firebird::FbException&) {
            RaiseLeftOpen(e.getStatus());
        }
        fb::RaiseFromStatus(e.getStatus());
    }
}

void TFirebirdConnection::RaiseLeftOpen(const Firebird::IStatus* status) {
    // A transaction that can be neither committed nor rolled back would stay open on the server
    // with statements of this connection running inside it: the attachment is given up.
    try {
        fb::RaiseFromStatus(status);
    } catch (const dbaccess::EDatabaseError& error) {
        throw dbaccess::EDatabaseError(error.what(), dbaccess::TDatabaseErrorCause::ConnectionLost);
    }
}

void TFirebirdConnection::SchemaChanging() noexcept {
    TStatementCache::InvalidateAll();
    declaredColumns_.clear();
}

void TFirebirdConnection::Register(TFirebirdQuery* query) { queries_.push_back(query); }

void TFirebirdConnection::Unregister(TFirebirdQuery* query) noexcept { std::erase(queries_, query); }

}  // namespace quillon::firebird
