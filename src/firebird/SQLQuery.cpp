/*
 * Runs one SQL text against a connection and exposes its rows through field objects.
 * SetCommandText turns the text into positional markers and a parameter list; Open and ExecSQL
 * then attach, pick a transaction, lease a prepared statement, describe its columns, bind the
 * parameters and execute. Rows land one at a time in a single RowBuffer that the fields read
 * through TSQLQueryImpl, so Next replaces what they show. Close ends the rows and commits the
 * transaction if the query started it, while the statement stays leased for the next run.
 */
#include "firebird/SQLQuery.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "common/Exception.h"
#include "firebird/FirebirdField.h"
#include "firebird/FirebirdInput.h"
#include "firebird/FirebirdPrecision.h"
#include "firebird/SQLConnection.h"
#include "firebird/SQLConnectionImpl.h"
#include "firebird/SQLMarkers.h"
#include "firebird/SQLText.h"

namespace quillon::dbaccess {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw Exception(message, "EDatabaseError"); }

std::string Trim(const std::string& s) {
    // The unsigned char parameter matters: std::isspace is undefined for negative char values,
    // which bytes of UTF-8 text can be.
    auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(s.begin(), s.end(), space);
    // The backward search stops at `begin`, so a blank text such as "  " gives an empty range
    // instead of crossing over.
    auto end = std::find_if_not(s.rbegin(), std::string::const_reverse_iterator(begin), space).base();
    return std::string(begin, end);
}

bool ReturnsCursor(unsigned statementType) {
    return statementType == isc_info_sql_stmt_select ||
           statementType == isc_info_sql_stmt_select_for_upd;
}

}  // namespace

// State of a query and the row source of its fields: each TSQLField is constructed with this
// object. The statement, OutMeta, Defs, Fields and RowBuffer describe the same prepared text and
// are replaced together; Active, AtEof, Cursor, Tx and OwnTx describe the open rows.
struct TSQLQueryImpl final : TRowSource {
    // A name used twice is one parameter: "a = :x OR b = :y OR c = :x" gives {0, 1, 0}.
    std::vector<std::size_t> MarkerParam;  // parameter index bound at each marker
    std::string Sql;                       // the text with positional markers

    TStatementLease Stmt;  // held while the query is prepared: nothing else uses it meanwhile
    fb::Ref<Firebird::IMessageMetadata> OutMeta;
    bool DefsBuilt = false;
    std::vector<TFieldDef> Defs;
    std::vector<std::unique_ptr<TSQLField>> Fields;

    bool Active = false;
    bool AtEof = true;
    fb::Ref<Firebird::IResultSet> Cursor;  // none for a statement that returns a single row
    // Borrowed: it points either to the transaction in OwnTx or to one the connection owns, and
    // Close clears it before OwnTx is committed.
    Firebird::ITransaction* Tx = nullptr;  // the transaction the rows come from
    fb::Ref<Firebird::ITransaction> OwnTx;  // autocommit transaction, committed at Close
    Firebird::IAttachment* Attachment = nullptr;
    std::vector<std::uint8_t> RowBuffer;

    const std::uint8_t* Row() const override {
        // The returned pointer is to the shared row buffer, whose content lasts only until the
        // next fetch.
        if (!Active || AtEof) Fail("The dataset has no current record");
        return RowBuffer.data();
    }

    TBytes ReadBlob(const std::uint8_t* blobId) const override {
        return fb::Translate([&] {
            fb::Status st;
            ISC_QUAD id;
            // The id is copied out because its place in the row buffer need not be aligned for an
            // ISC_QUAD.
            std::memcpy(&id, blobId, sizeof id);
            fb::Ref<Firebird::IBlob> blob(Attachment->openBlob(&st, Tx, &id, 0, nullptr));
            TBytes content;
            std::uint8_t segment[32768];
            for (;;) {
                unsigned got = 0;
                // A segment larger than the buffer comes in parts, and a partial result is
                // appended like a complete one: 40000 bytes arrive as 32768 and then 7232. Only
                // RESULT_NO_DATA ends the loop.
                int rc = blob->getSegment(&st, sizeof segment, segment, &got);
                if (rc == Firebird::IStatus::RESULT_NO_DATA) break;
                content.insert(content.end(), segment, segment + got);
            }
            blob->close(&st);
            blob.Forget();
            return content;
        });
    }

    void DropStatement() noexcept {
        // Fields and definitions describe this one statement, so they go with it. References
        // obtained from Field end here, and HasFieldDefs becomes false.
        Fields.clear();
        Defs.clear();
        DefsBuilt = false;
        OutMeta.Reset();
        Stmt.Return();
    }

    // Ends the rows; commits the autocommit transaction. Everything is released even when the
    // commit fails, which is then rolled back and reported.
    void Close() {
        if (!Active) return;
        // The flags are reset before the calls that can throw, so after a failed commit the query
        // already counts as closed and a second Close does nothing.
        Active = false;
        AtEof = true;
        Tx = nullptr;
        // The cursor is closed before the commit, while the transaction it reads in still exists.
        if (Cursor) {
            try {
                fb::Status st;
                Cursor->close(&st);
                Cursor.Forget();
            } catch (const Firebird::FbException&) {
                Cursor.Reset();  // the cursor is unusable either way, and so is its statement
                Stmt.Discard();
            }
        }
        // Without a transaction of its own the query was reading in the connection's, which stays
        // open for other statements.
        if (!OwnTx) return;
        fb::Ref<Firebird::ITransaction> tx = std::move(OwnTx);
        try {
            fb::Status st;
            tx->commit(&st);
            tx.Forget();
        } catch (const Firebird::FbException& e) {
            Rollback(tx);
            fb::RaiseFromStatus(e.getStatus());
        }
    }

    static void Rollback(fb::Ref<Firebird::ITransaction>& tx) noexcept {
        // An empty reference is accepted, so error paths can call this whether or not a
        // transaction was started or has already been committed.
        if (!tx) return;
        try {
            fb::Status st;
            tx->rollback(&st);
            tx.Forget();
        } catch (const Firebird::FbException&) {
            tx.Reset();
        }
    }

    void CloseNoThrow() noexcept {
        try {
            Close();
        } catch (const std::exception&) {
            // Called where nobody can be told (destruction, detaching): the transaction is
            // rolled back, nothing is left open.
        }
    }
};

TSQLQuery::TSQLQuery() : impl_(std::make_unique<TSQLQueryImpl>()) {}

TSQLQuery::~TSQLQuery() {
    // The order matters: the rows need the statement, and the statement goes back to the
    // connection's cache, so the link to the connection is cut last.
    impl_->CloseNoThrow();
    impl_->DropStatement();
    SetSQLConnectionNoClose(nullptr);
}

void TSQLQuery::SetSQLConnectionNoClose(TSQLConnection* connection) noexcept {
    // Expects the rows and the statement to be gone already, as both callers here see to. The
    // query registers twice: in Queries to be told of ending transactions and detaching, and
    // through FreeNotification to learn of the connection's destruction.
    if (connection_) {
        auto& queries = connection_->Impl().Queries;
        queries.erase(std::remove(queries.begin(), queries.end(), this), queries.end());
        connection_->RemoveFreeNotification(this);
    }
    connection_ = connection;
    if (connection_) {
        connection_->Impl().Queries.push_back(this);
        connection_->FreeNotification(this);
    }
}

void TSQLQuery::SetSQLConnection(TSQLConnection* connection) {
    if (connection == connection_) return;
    // A failure to close leaves the old connection in place. The statement must go as well,
    // because it was prepared on the old attachment; text and parameters are kept.
    Close();
    impl_->DropStatement();
    SetSQLConnectionNoClose(connection);
}

// Runs from the base destructor of the connection, when its Impl() no longer exists. The query
// therefore must not try to take itself out of Queries here.
void TSQLQuery::Notification(TComponent* destroyed) {
    TComponent::Notification(destroyed);
    if (destroyed != connection_) return;
    // The connection closed us while detaching; only the pointer is left to forget.
    connection_ = nullptr;
}

void TSQLQuery::ConnectionDetaching() noexcept {
    impl_->CloseNoThrow();
    impl_->DropStatement();
}

void TSQLQuery::TransactionEnding(Firebird::ITransaction* transaction) noexcept {
    // A query reading in another transaction stays open, for example one opened in autocommit
    // before BeginTransaction was called. The statement remains leased in either case.
    if (impl_->Active && impl_->Tx == transaction) impl_->CloseNoThrow();
}

void TSQLQuery::SetCommandText(const std::string& text) {
    std::string trimmed = Trim(text);
    // Setting the same text again, apart from surrounding blanks, is allowed even while open and
    // keeps the parameters' types and values.
    if (trimmed == commandText_) return;
    if (impl_->Active) Fail("The SQL text of an open query cannot be changed");
    // Parsing comes before the first change, so if it throws, the old text, statement and
    // parameters are intact.
    TSQLMarkers markers = ParseMarkers(trimmed);
    impl_->DropStatement();
    commandText_ = std::move(trimmed);
    impl_->Sql = std::move(markers.Sql);
    params_.Clear();
    impl_->MarkerParam.clear();
    for (const std::string& name : markers.Names) {
        // Starting at Count() means "not found yet". Each "?" therefore gets a parameter of its
        // own, while a repeated name shares the first one: "a = :x OR b = ? OR c = :X" makes two
        // parameters and the markers {0, 1, 0}.
        std::size_t index = params_.Count();
        if (!name.empty()) {
            for (std::size_t i = 0; i < params_.Count(); ++i)
                if (SameTextAscii(params_[i].Name(), name)) index = i;
        }
        if (index == params_.Count()) params_.Add(name);
        impl_->MarkerParam.push_back(index);
    }
}

namespace {

// The connection's state, attached; the error of the layer when the query has no connection.
TSQLConnectionImpl& Attached(TSQLConnection* connection) {
    if (!connection) Fail("The query has no database connection");
    connection->SetConnected(true);
    return connection->Impl();
}

// Field lookup by name returns the first match, so a repeated column name would be unreachable.
// Candidates are checked too: after ID and ID_1, another ID becomes ID_2.
std::string UniqueName(const std::vector<TFieldDef>& defs, const std::string& name) {
    auto taken = [&](const std::string& n) {
        return std::any_of(defs.begin(), defs.end(),
                           [&](const TFieldDef& d) { return SameTextAscii(d.Name, n); });
    };
    if (!taken(name)) return name;
    for (int i = 1;; ++i) {
        std::string candidate = name + "_" + std::to_string(i);
        if (!taken(candidate)) return candidate;
    }
}

void DescribeStatement(TSQLQueryImpl& q, TSQLConnectionImpl& conn, Firebird::ITransaction* tx) {
    fb::Status st;
    q.Attachment = conn.Attachment.get();
    q.Stmt = conn.Statements.Acquire(conn.Attachment.get(), tx, q.Sql,
                                     Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    q.OutMeta.Reset(q.Stmt->getOutputMetadata(&st));
    unsigned count = q.OutMeta->getCount(&st);
    for (unsigned i = 0; i < count; ++i) {
        TColumn c;
        // Firebird's type codes are even and the low bit marks a nullable column, so 496 and 497
        // both become 496. Nullability is asked for separately below.
        c.Type = q.OutMeta->getType(&st, i) & ~1u;
        c.SubType = q.OutMeta->getSubType(&st, i);
        c.Scale = q.OutMeta->getScale(&st, i);
        c.Length = q.OutMeta->getLength(&st, i);
        c.CharSet = q.OutMeta->getCharSet(&st, i);
        c.Offset = q.OutMeta->getOffset(&st, i);
        c.NullOffset = q.OutMeta->getNullOffset(&st, i);
        std::string name = q.OutMeta->getAlias(&st, i);
        if (name.empty()) name = q.OutMeta->getField(&st, i);
        // The metadata gives type, scale and length but not the declared precision, so it is asked
        // for by relation and field name; the alias would not do, as it need not name a real
        // column.
        int precision = IsDecimalColumn(c) ? DeclaredPrecision(conn, tx, q.OutMeta->getRelation(&st, i),
                                                                q.OutMeta->getField(&st, i))
                                           : 0;
        TFieldDef def = DescribeColumn(c, UniqueName(q.Defs, name), q.OutMeta->isNullable(&st, i),
                                       precision, conn.WideText);
        // A column of unknown type gets a definition but no field, so the two lists can differ: if
        // the second of three columns is unknown, Field(1) is the third. The field is made before
        // `def` is moved away.
        if (def.DataType != ftUnknown) q.Fields.push_back(std::make_unique<TSQLField>(def, c, q));
        q.Defs.push_back(std::move(def));
    }
    q.DefsBuilt = true;
    // The column offsets taken above are positions in a message of this length, so the buffer has
    // to be resized for each new description.
    q.RowBuffer.assign(q.OutMeta->getMessageLength(&st), 0);
}

// Prepares the statement when needed, and with it the field definitions (afresh: a statement
// given up after a failure leaves the definitions of its text behind).
void Prepare(TSQLQueryImpl& q, TSQLConnectionImpl& conn, Firebird::ITransaction* tx) {
    if (q.Stmt) return;
    if (q.Sql.empty()) Fail("The query has no SQL text");
    // Discarding a statement leaves its Defs behind. Without this call the columns would be
    // appended to the old ones, and UniqueName would turn ID into ID_1.
    q.DropStatement();
    try {
        DescribeStatement(q, conn, tx);
    } catch (...) {
        // A failure midway may leave some columns described, which must not pass for a complete
        // list.
        q.DropStatement();
        throw;
    }
}

// The errors of a statement compiled against tables or procedures that have changed since.
bool StaleMetadata(const Firebird::IStatus* status) {
    static constexpr ISC_STATUS Codes[] = {isc_field_disappeared, isc_relnotdef,       isc_fldnotdef,
                                           isc_dsql_relation_err, isc_dsql_field_err,  isc_dsql_procedure_err,
                                           isc_prcnotdef,         isc_obj_in_use};
    // The status vector is a run of tagged entries, two elements each except isc_arg_cstring,
    // which has tag, length and pointer. The whole run is searched because the telling code often
    // follows a more general one.
    for (const ISC_STATUS* p = status->getErrors(); *p != isc_arg_end; p += *p == isc_arg_cstring ? 3 : 2)
        if (*p == isc_arg_gds && std::find(std::begin(Codes), std::end(Codes), p[1]) != std::end(Codes))
            return true;
    return false;
}

// Prepares the statement when needed and runs `run` with it. A statement from the cache that
// fails as though the schema had changed under it (a change made outside this process) is
// prepared afresh and run once more; the other idle statements are just as suspect and go too.
// A statement whose run failed is not kept: a cursor of it may still be open.
template <class Run>
auto PrepareAndRun(TSQLQueryImpl& q, TSQLConnectionImpl& conn, Firebird::ITransaction* tx, Run&& run) {
    // `run` can be called twice, so it has to read the statement, OutMeta and RowBuffer from `q`
    // on each call: the second call meets new ones.
    Prepare(q, conn, tx);
    try {
        try {
            return run();
        } catch (const Firebird::FbException& e) {
            // A freshly prepared statement has just seen the current schema, so its error is
            // genuine and goes to the caller.
            if (!q.Stmt.Reused() || !StaleMetadata(e.getStatus())) throw;
        }
        // Discarded, not returned, so that the cache cannot hand it out again; Prepare then finds
        // no statement held and leases a new one.
        q.Stmt.Discard();
        conn.Statements.Clear();
        conn.Precisions.clear();
        Prepare(q, conn, tx);
        return run();
    } catch (const Firebird::FbException&) {
        // Only database errors cost the statement. A wrong parameter count raises the layer's own
        // Exception before anything has run, and the statement stays prepared.
        q.Stmt.Discard();
        throw;
    }
}

// The parameters bound at the markers, checked against the parameter list.
std::vector<const TParam*> BoundParams(const TParams& params, const std::vector<std::size_t>& markers) {
    // SetCommandText numbers parameters from 0 without gaps, so the highest index plus one is the
    // count: {0, 1, 0} needs 2. The check is needed because callers can add to, clear or reassign
    // the list.
    std::size_t expected = markers.empty() ? 0 : *std::max_element(markers.begin(), markers.end()) + 1;
    if (params.Count() != expected)
        Fail("The SQL text has " + std::to_string(expected) + " parameters, but " +
             std::to_string(params.Count()) + " are given");
    // One entry per marker, so a parameter used twice appears twice, as the positional markers
    // require.
    std::vector<const TParam*> bound;
    bound.reserve(markers.size());
    for (std::size_t index : markers) bound.push_back(&params[index]);
    return bound;
}

TInputMessage InputMessage(TSQLQueryImpl& q, TSQLConnectionImpl& conn, Firebird::ITransaction* tx,
                           const TParams& params) {
    fb::Status st;
    return BuildInputMessage(conn.Attachment.get(), tx, q.Stmt->getInputMetadata(&st),
                             BoundParams(params, q.MarkerParam), conn.TextCharSet);
}

}  // namespace

std::int64_t TSQLQuery::ExecSQL() {
    // Rows still open are ended first, since this run uses the same statement and buffer. If their
    // commit fails, the new run does not start.
    Close();
    TSQLConnectionImpl& conn = Attached(connection_);
    auto& q = *impl_;
    return fb::Translate([&]() -> std::int64_t {
        fb::Ref<Firebird::ITransaction> own;
        Firebird::ITransaction* tx = conn.TransactionForStatement(own);
        try {
            std::int64_t affected = PrepareAndRun(q, conn, tx, [&]() -> std::int64_t {
                fb::Status st;
                TInputMessage in = InputMessage(q, conn, tx, params_);
                // A SELECT run this way only has its cursor opened and closed: no row is fetched
                // and the result is 0.
                if (ReturnsCursor(q.Stmt.Type())) {
                    fb::Ref<Firebird::IResultSet> rs(
                        q.Stmt->openCursor(&st, tx, in.Meta.get(), in.Buffer.data(), q.OutMeta.get(), 0));
                    rs->close(&st);
                    rs.Forget();
                    return 0;
                }
                // The statement about to run is leased to this query, so it is not among the idle
                // ones being dropped.
                if (q.Stmt.Type() == isc_info_sql_stmt_ddl) conn.SchemaChanging();
                // A RETURNING clause or procedure output needs a buffer to land in, though the row
                // is not offered to the caller because the query does not become active.
                bool output = q.OutMeta->getCount(&st) > 0;
                q.Stmt->execute(&st, tx, in.Meta.get(), in.Buffer.data(), output ? q.OutMeta.get() : nullptr,
                                output ? q.RowBuffer.data() : nullptr);
                return static_cast<std::int64_t>(q.Stmt->getAffectedRecords(&st));
            });
            // The commit is inside the try block, so a failing one is rolled back and reported
            // like a failed statement. In the connection's transaction the commit is left to its
            // owner.
            if (own) {
                fb::Status st;
                own->commit(&st);
                own.Forget();
            }
            return affected;
        } catch (...) {
            TSQLQueryImpl::Rollback(own);
            throw;
        }
    });
}

void TSQLQuery::Open() {
    // An open query keeps its rows: changed parameter values take effect only after Close and
    // another Open.
    if (impl_->Active) return;
    TSQLConnectionImpl& conn = Attached(connection_);
    auto& q = *impl_;
    fb::Translate([&] {
        fb::Ref<Firebird::ITransaction> own;
        Firebird::ITransaction* tx = conn.TransactionForStatement(own);
        try {
            PrepareAndRun(q, conn, tx, [&] {
                fb::Status st;
                TInputMessage in = InputMessage(q, conn, tx, params_);
                if (ReturnsCursor(q.Stmt.Type())) {
                    fb::Ref<Firebird::IResultSet> cursor(
                        q.Stmt->openCursor(&st, tx, in.Meta.get(), in.Buffer.data(), q.OutMeta.get(), 0));
                    // Fetching the first row at once makes Eof correct right after Open, and lets
                    // an error of that fetch still reach the retry in PrepareAndRun.
                    q.AtEof = cursor->fetchNext(&st, q.RowBuffer.data()) != Firebird::IStatus::RESULT_OK;
                    q.Cursor = std::move(cursor);
                } else if (q.OutMeta->getCount(&st) > 0) {
                    // A procedure call or a RETURNING clause: its one row of output is the dataset.
                    q.Stmt->execute(&st, tx, in.Meta.get(), in.Buffer.data(), q.OutMeta.get(), q.RowBuffer.data());
                    q.AtEof = false;
                } else {
                    // Decided before execution, so an UPDATE without RETURNING passed to Open
                    // changes nothing.
                    Fail("The SQL text returns no rows");
                }
            });
        } catch (...) {
            q.Cursor.Reset();
            TSQLQueryImpl::Rollback(own);
            throw;
        }
        // The query becomes active only once everything has succeeded; a failed Open leaves it
        // closed with its own transaction rolled back.
        q.Tx = tx;
        q.OwnTx = std::move(own);
        q.Active = true;
    });
}

void TSQLQuery::Close() { impl_->Close(); }
bool TSQLQuery::Active() const noexcept { return impl_->Active; }
// Also true for a query that is not open, because Close sets AtEof.
bool TSQLQuery::Eof() const noexcept { return impl_->AtEof; }

void TSQLQuery::Next() {
    auto& q = *impl_;
    if (!q.Active || q.AtEof) return;
    // Without a cursor the single row was delivered by Open, so the first step forward is already
    // the end.
    if (!q.Cursor) {
        q.AtEof = true;
        return;
    }
    fb::Translate([&] {
        fb::Status st;
        q.AtEof = q.Cursor->fetchNext(&st, q.RowBuffer.data()) != Firebird::IStatus::RESULT_OK;
    });
}

bool TSQLQuery::HasFieldDefs() const noexcept { return impl_->DefsBuilt; }

void TSQLQuery::BuildFieldDefs() {
    if (impl_->DefsBuilt) return;
    TSQLConnectionImpl& conn = Attached(connection_);
    fb::Translate([&] {
        fb::Ref<Firebird::ITransaction> own;
        Firebird::ITransaction* tx = conn.TransactionForStatement(own);
        try {
            // Preparing needs a transaction, but the statement outlives it: the lease is kept, and
            // a following Open or ExecSQL skips this step.
            Prepare(*impl_, conn, tx);
            if (own) {
                fb::Status st;
                own->commit(&st);
                own.Forget();
            }
        } catch (...) {
            TSQLQueryImpl::Rollback(own);
            throw;
        }
    });
}

const std::vector<TFieldDef>& TSQLQuery::FieldDefs() const noexcept { return impl_->Defs; }
std::size_t TSQLQuery::FieldCount() const noexcept { return impl_->Fields.size(); }

TDBField& TSQLQuery::Field(std::size_t index) {
    if (index >= impl_->Fields.size())
        Fail("Field index " + std::to_string(index) + " out of range");
    return *impl_->Fields[index];
}

std::size_t TSQLQuery::FieldIndex(std::string_view name) const {
    const auto& fields = impl_->Fields;
    // The result counts fields, not definitions, so it belongs with Field and not with FieldDefs.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (SameTextAscii(fields[i]->Def().Name, name)) return i;
    Fail("Field '" + std::string(name) + "' not found");
}

}  // namespace quillon::dbaccess
