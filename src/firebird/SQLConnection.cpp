/*
 * Attaches to and detaches from a Firebird database and keeps a stack of explicit transactions for
 * the statements that run over it. Attaching and starting a transaction both build a parameter
 * block through WithXpb and pass its bytes to the client library. Statements ask
 * TransactionForStatement, which gives the newest open transaction or starts one that the
 * statement must end itself. Before a transaction or the attachment goes, CloseQueries makes the
 * registered queries let go of it, since their cursors depend on it.
 */
#include "firebird/SQLConnection.h"

#include <algorithm>
#include <cctype>

#include "common/Exception.h"
#include "firebird/SQLConnectionImpl.h"
#include "firebird/SQLQuery.h"

namespace quillon::dbaccess {

namespace {

constexpr unsigned LockTimeoutSeconds = 30;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Builds a parameter block with the client's builder and hands its bytes to `use`.
template <class Fill, class Use>
auto WithXpb(unsigned kind, Fill&& fill, Use&& use) {
    // The bytes belong to the builder, which the Disposer frees once `use` has returned or thrown,
    // so `use` must not keep the pointer.
    fb::Status status;
    Firebird::IXpbBuilder* xpb = fb::Util()->getXpbBuilder(&status, kind, nullptr, 0);
    struct Disposer {
        Firebird::IXpbBuilder* p;
        ~Disposer() { p->dispose(); }
    } disposer{xpb};
    fill(xpb, &status);
    return use(xpb->getBufferLength(&status), xpb->getBuffer(&status));
}

// Id of the character set that parameter texts are sent in: the connection's own. Single-byte
// character sets go as "the connection's character set" (id 127), which the server resolves.
unsigned TextCharSetId(const std::string& charset) {
    // Matching is exact because SetConnected upper-cases the name first: "win1252" arrives as
    // "WIN1252" and gives 127.
    if (charset == "UTF8") return 4;
    if (charset == "UNICODE_FSS") return 3;
    if (charset == "NONE") return 0;
    if (charset == "OCTETS") return 1;
    return 127;
}

}  // namespace

fb::Ref<Firebird::ITransaction> TSQLConnectionImpl::StartTransaction() {
    if (!Attachment) throw Exception("The database connection is not open", "EDatabaseError");
    return WithXpb(
        Firebird::IXpbBuilder::TPB,
        [](Firebird::IXpbBuilder* tpb, Firebird::ThrowStatusWrapper* st) {
            tpb->insertTag(st, isc_tpb_write);
            tpb->insertTag(st, isc_tpb_read_committed);
            tpb->insertTag(st, isc_tpb_rec_version);
            tpb->insertTag(st, isc_tpb_wait);
            tpb->insertInt(st, isc_tpb_lock_timeout, LockTimeoutSeconds);
        },
        [this](unsigned length, const unsigned char* bytes) {
            fb::Status status;
            return fb::Ref<Firebird::ITransaction>(
                Attachment->startTransaction(&status, length, bytes));
        });
}

Firebird::ITransaction* TSQLConnectionImpl::CurrentTransaction() const noexcept {
    // With A begun and then B, statements run in B; once B has ended they run in A again.
    return Transactions.empty() ? nullptr : Transactions.back()->Tx.get();
}

Firebird::ITransaction* TSQLConnectionImpl::TransactionForStatement(fb::Ref<Firebird::ITransaction>& own) {
    // `own` stays empty when a transaction is already open, and callers test it to know whether
    // the commit is theirs.
    if (Firebird::ITransaction* tx = CurrentTransaction()) return tx;
    own = StartTransaction();
    return own.get();
}

void TSQLConnectionImpl::CloseQueries(Firebird::ITransaction* tx) noexcept {
    // Neither callback adds to or removes from Queries, so the list can be walked directly.
    for (TSQLQuery* q : Queries) {
        if (tx)
            q->TransactionEnding(tx);
        else
            q->ConnectionDetaching();
    }
}

void TSQLConnectionImpl::SchemaChanging() noexcept {
    TStatementCache::InvalidateAll();
    Precisions.clear();
}

TSQLConnection::TSQLConnection() : impl_(std::make_unique<TSQLConnectionImpl>()) {}

TSQLConnection::~TSQLConnection() {
    // Detaching rolls back what is still open; the queries lose their connection through the
    // destruction notice they registered for.
    try {
        SetConnected(false);
    } catch (...) {
        // The attachment is gone either way: the server rolls back what the detach left open.
    }
}

bool TSQLConnection::Connected() const noexcept { return impl_->Attached.load(); }

void TSQLConnection::SetConnected(bool value) {
    // A connection that never attached returns here, so the destructor can ask for a detach
    // unconditionally.
    if (value == Connected()) return;
    auto& impl = *impl_;
    if (!value) {
        // Queries go first: they may still hold cursors, autocommit transactions and leased
        // statements, which need a live attachment to end properly.
        impl.CloseQueries(nullptr);
        // Newest first. Forget runs only after a successful rollback, because Firebird then
        // releases the interface itself and a second release would be one too many.
        for (auto it = impl.Transactions.rbegin(); it != impl.Transactions.rend(); ++it) {
            try {
                fb::Status status;
                (*it)->Tx->rollback(&status);
                (*it)->Tx.Forget();
            } catch (const Firebird::FbException&) {
                // The detach below ends it on the server in any case.
            }
        }
        impl.Transactions.clear();
        impl.Precisions.clear();
        // Idle statements were prepared on this attachment and have to be freed before it is
        // detached.
        impl.Statements.Clear();
        fb::Translate([&] {
            fb::Status status;
            impl.Attachment->detach(&status);
            impl.Attachment.Forget();
        });
        impl.Attached = false;
        return;
    }

    const std::string database = params_.Value("Database");
    if (database.empty())
        throw Exception("The connection parameter 'Database' is empty", "EDatabaseError");
    std::string charset = Upper(params_.Value("ServerCharSet"));
    if (charset.empty()) charset = "UTF8";
    const std::string user = params_.Value("User_Name");
    const std::string password = params_.Value("Password");
    const std::string role = params_.Value("RoleName");

    // If attaching throws, the fields set further down keep their old values and Attached stays
    // false, so a later call tries again.
    fb::Translate([&] {
        impl.Attachment = WithXpb(
            Firebird::IXpbBuilder::DPB,
            [&](Firebird::IXpbBuilder* dpb, Firebird::ThrowStatusWrapper* st) {
                if (!user.empty()) dpb->insertString(st, isc_dpb_user_name, user.c_str());
                if (!password.empty()) dpb->insertString(st, isc_dpb_password, password.c_str());
                if (!role.empty()) dpb->insertString(st, isc_dpb_sql_role_name, role.c_str());
                dpb->insertString(st, isc_dpb_lc_ctype, charset.c_str());
                dpb->insertInt(st, isc_dpb_sql_dialect, 3);
            },
            [&](unsigned length, const unsigned char* bytes) {
                fb::Status status;
                fb::Ref<Firebird::IProvider> provider(fb::Master()->getDispatcher());
                return fb::Ref<Firebird::IAttachment>(
                    provider->attachDatabase(&status, database.c_str(), length, bytes));
            });
    });
    impl.WideText = charset == "UTF8" || charset == "UNICODE_FSS";
    impl.TextCharSet = TextCharSetId(charset);
    impl.Attached = true;
}

bool TSQLConnection::InTransaction() const noexcept { return !impl_->Transactions.empty(); }

TDBXTransaction* TSQLConnection::BeginTransaction() {
    SetConnected(true);
    auto tx = fb::Translate([&] { return impl_->StartTransaction(); });
    impl_->Transactions.push_back(std::make_unique<TDBXTransaction>(std::move(tx)));
    return impl_->Transactions.back().get();
}

namespace {

// Ends `transaction` with `end` (commit or rollback), then drops its descriptor and resets the
// caller's pointer; on failure everything stays as it was.
template <class End>
void EndTransaction(TSQLConnectionImpl& impl, TDBXTransaction*& transaction, End&& end) {
    // A null pointer is accepted, so ending a transaction a second time through the same variable
    // does nothing.
    if (!transaction) return;
    // The search compares addresses only, so a descriptor of another connection is refused without
    // being dereferenced.
    auto it = std::find_if(impl.Transactions.begin(), impl.Transactions.end(),
                           [&](const auto& t) { return t.get() == transaction; });
    if (it == impl.Transactions.end())
        throw Exception("The transaction does not belong to this connection", "EDatabaseError");
    impl.CloseQueries(transaction->Tx.get());
    fb::Translate([&] {
        fb::Status status;
        end(transaction->Tx.get(), &status);
    });
    // The successful call has already released the interface, so the pointer must be dropped
    // before erase destroys the descriptor that holds it.
    transaction->Tx.Forget();
    impl.Transactions.erase(it);
    transaction = nullptr;
}

}  // namespace

void TSQLConnection::CommitFreeAndNil(TDBXTransaction*& transaction) {
    EndTransaction(*impl_, transaction,
                   [](Firebird::ITransaction* tx, Firebird::ThrowStatusWrapper* st) { tx->commit(st); });
}

void TSQLConnection::RollbackFreeAndNil(TDBXTransaction*& transaction) {
    EndTransaction(*impl_, transaction, [](Firebird::ITransaction* tx, Firebird::ThrowStatusWrapper* st) {
        tx->rollback(st);
    });
}

}  // namespace quillon::dbaccess
