/*
 * Adapts the Firebird connection, query and transaction classes to the reference-counted database
 * interfaces. A connection adapter creates statements and transactions; a statement binds its
 * parameters by type and opens each result set on a query of its own. A transaction adapter holds
 * a descriptor that others may discard, so it listens for that and remembers the loss. Committing
 * after a loss raises, while rolling back does nothing.
 */
#include "firebird/FirebirdAdapter.h"

#include <stdexcept>

#include "common/Exception.h"
#include "dbaccess/Guid.h"
#include "firebird/SQLConnectionImpl.h"
#include "dbaccess/Unicode.h"

namespace quillon::dbaccess {

// ---- connection ----

void TFirebirdConnectionAdapter::Connect() {
    if (FConnection) FConnection->SetConnected(true);
}

void TFirebirdConnectionAdapter::Disconnect() {
    if (FConnection) FConnection->SetConnected(false);
}

bool TFirebirdConnectionAdapter::IsConnected() { return FConnection && FConnection->Connected(); }

IPtr<IDBStatement> TFirebirdConnectionAdapter::CreateStatement() {
    if (!FConnection) return {};
    // The unique_ptr frees the query if setting its connection throws; release then hands the bare
    // pointer to the adapter.
    auto query = std::make_unique<TSQLQuery>();
    query->SetSQLConnection(FConnection);
    return MakeInterfaced<TFirebirdStatementAdapter, IDBStatement>(query.release());
}

IPtr<IDBTransaction> TFirebirdConnectionAdapter::BeginTransaction() {
    if (!FConnection) return {};
    FConnection->SetConnected(true);
    // With a transaction already running, the adapter gets no descriptor. Its Commit and Rollback
    // then do nothing, which leaves the outer transaction to whoever began it.
    TDBXTransaction* transaction = FConnection->InTransaction() ? nullptr : FConnection->BeginTransaction();
    return MakeInterfaced<TFirebirdTransactionAdapter, IDBTransaction>(transaction, FConnection);
}

std::string TFirebirdConnectionAdapter::RetrieveSqlDialect() {
    // The answer is the driver's name, or "" without a connection.
    return FConnection ? FConnection->DriverName() : std::string();
}

// ---- statement ----

namespace {

bool IsOraLob(TFieldType t) { return t == ftOraBlob || t == ftOraClob; }
bool IsMemo(TFieldType t) { return t == ftMemo || t == ftWideMemo; }

// The bytes of a value: none for Empty or Null, a byte array's own, else the UTF-16LE bytes of
// its text form.
TBytes BytesOf(const Variant& v) {
    if (v.IsEmpty() || v.IsNull()) return {};
    if (v.IsBytes()) return v.As<TBytes>();
    // Text "AB" becomes the four bytes 41 00 42 00.
    std::string utf16 = Utf8ToUtf16LEBytes(v.ToText());
    return TBytes(utf16.begin(), utf16.end());
}

// Takes a GUID from bytes or text. Of a byte array only the first 16 bytes count, and empty text
// gives the all-zero GUID.
TGUID GuidOf(const Variant& v) {
    if (v.IsBytes()) {
        const TBytes& b = v.As<TBytes>();
        if (b.size() < 16)
            throw std::invalid_argument("A GUID needs 16 bytes, the value has " + std::to_string(b.size()));
        return TGUID::FromBytes(b.data());
    }
    std::string text = v.ToText();
    if (text.empty()) return TGUID{};
    // ParseBraced accepts the braced form only, so text of 36 characters gets its braces here;
    // other lengths go through as they are and fail there unless already braced.
    std::string braced = Utf16Length(text) == 36 ? "{" + text + "}" : text;
    if (auto guid = TGUID::ParseBraced(braced)) return *guid;
    throw Exception("'" + text + "' is not a valid GUID value", "EConvertError");
}

// Transfers one value to a query parameter, by declared type rather than by the kind of value. The
// null branches set the data type before clearing, so the parameter has a type even without a
// value.
void Bind(TParam& target, const TDBParam& record) {
    const Variant& value = record.ParamValue();
    const TFieldType type = record.ParamType();
    if (IsOraLob(type)) {
        TBytes bytes = BytesOf(value);
        // Null, Empty and zero-length values all arrive here as no bytes, and are bound as an
        // empty string.
        if (bytes.empty()) {
            target.SetAsString({});
        } else {
            target.SetDataType(type);
            target.SetAsBlob(bytes);
        }
    } else if (IsMemo(type)) {
        std::string text = value.ToText();
        // An empty memo text is bound as null, just like a missing value.
        if (value.IsNull() || text.empty()) {
            target.SetDataType(type);
            target.Clear();
        } else {
            target.SetAsMemo(text);
        }
    } else if (type == ftGuid) {
        if (value.IsNull() || value.IsEmpty()) {
            target.SetDataType(ftGuid);
            target.Clear();
        } else {
            // Bytes and text in either form end up as the same 38-character upper-case text.
            target.SetAsString(GuidOf(value).ToBracedString());
        }
    } else {
        target.SetDataType(type);
        target.SetValue(value);
    }
}

}  // namespace

void TFirebirdStatementAdapter::SetSQLCommand(const std::string& sqlCommand) {
    FSQLQuery->SetCommandText(sqlCommand);
}

void TFirebirdStatementAdapter::SetParams(const std::vector<const TDBParam*>& params) {
    TParams& list = FSQLQuery->Params();
    std::size_t counter = 0;
    for (const TDBParam* record : params) {
        TParam* target;
        // Records with a name are matched by name, the others by their position in params. The
        // counter advances for both, so an unnamed record after one named record takes index 1,
        // not 0.
        if (!record->ParamName().empty()) {
            target = &list.ParamByName(record->ParamName());
        } else {
            while (list.Count() <= counter) list.AddParameter();
            target = &list[counter];
        }
        ++counter;
        Bind(*target, *record);
    }
}

std::int64_t TFirebirdStatementAdapter::Execute() { return FSQLQuery->ExecSQL(); }

IPtr<IDBResultSet> TFirebirdStatementAdapter::ExecuteQuery() {
    // Each result set gets a separate query with copied text and parameters, so this statement can
    // be changed or run again without touching an open result.
    auto query = std::make_unique<TSQLQuery>();
    query->SetSQLConnection(FSQLQuery->SQLConnection());
    query->SetCommandText(FSQLQuery->CommandText());
    const TParams& source = FSQLQuery->Params();
    // If setting the text produced a different number of parameters, the whole list is taken over
    // first, so that the copy by index stays within range.
    if (query->Params().Count() != source.Count()) query->Params().Assign(source);
    for (std::size_t i = 0; i < source.Count(); ++i) query->Params()[i] = source[i];
    query->Open();
    return MakeInterfaced<TFirebirdResultSetAdapter, IDBResultSet>(query.release());
}

// ---- transaction ----

// Hears when the descriptor is discarded by someone else than this adapter.
class TFirebirdTransactionAdapter::TNotice : public TComponent {
public:
    explicit TNotice(TFirebirdTransactionAdapter& owner) : owner_(owner) {}

protected:
    void Notification(TComponent* destroyed) override {
        TComponent::Notification(destroyed);
        // Notices about other components are ignored. For the watched descriptor both pointers are
        // dropped, as neither may be used from here on, and FLost lets Commit tell a loss from a
        // normal end.
        if (destroyed != owner_.FDBXTransaction) return;
        owner_.FDBXTransaction = nullptr;
        owner_.FSQLConnection = nullptr;
        owner_.FLost = true;
    }

private:
    TFirebirdTransactionAdapter& owner_;
};

TFirebirdTransactionAdapter::TFirebirdTransactionAdapter(TDBXTransaction* DBXTransaction,
                                                         TSQLConnection* SQLConnection)
    : FDBXTransaction(DBXTransaction),
      FSQLConnection(SQLConnection),
      FNotice(std::make_unique<TNotice>(*this)) {
    // Without a descriptor there is nothing to watch.
    if (FDBXTransaction) FDBXTransaction->FreeNotification(FNotice.get());
}

// Defined here because unique_ptr needs the complete TNotice to destroy it. It neither commits nor
// rolls back.
TFirebirdTransactionAdapter::~TFirebirdTransactionAdapter() = default;

template <class EndFn>
void TFirebirdTransactionAdapter::End(EndFn&& end) {
    // No descriptor means an outer transaction is running, this one has already ended, or it was
    // lost.
    if (!FDBXTransaction) return;
    // Our own ending discards the descriptor too: that is no loss to hear of.
    FDBXTransaction->RemoveFreeNotification(FNotice.get());
    try {
        // The descriptor is passed by reference so that the ending can null it, which turns a
        // second Commit or Rollback into a no-op.
        end(*FSQLConnection, FDBXTransaction);
    } catch (...) {
        // After a failed ending the descriptor is watched again, so a later discard still clears
        // the pointers and sets FLost.
        FDBXTransaction->FreeNotification(FNotice.get());
        throw;
    }
    FSQLConnection = nullptr;
}

void TFirebirdTransactionAdapter::Commit() {
    // Returning quietly would let the caller believe the work was stored.
    if (FLost)
        throw Exception("The transaction was rolled back when its connection closed", "EDatabaseError");
    End([](TSQLConnection& c, TDBXTransaction*& t) { c.CommitFreeAndNil(t); });
}

void TFirebirdTransactionAdapter::Rollback() {
    // Needs no test of FLost: a lost transaction is already rolled back, and End returns at once
    // on the null descriptor.
    End([](TSQLConnection& c, TDBXTransaction*& t) { c.RollbackFreeAndNil(t); });
}

}  // namespace quillon::dbaccess
