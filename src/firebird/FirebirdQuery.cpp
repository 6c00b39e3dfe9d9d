#include "firebird/FirebirdQuery.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/Ascii.h"
#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "firebird/FirebirdConnection.h"
#include "firebird/DeclaredColumn.h"
#include "firebird/SQLMarkers.h"

namespace quillon::firebird {

using namespace dbaccess;

namespace {

[[noreturn]] void Fail(const std::string& message, std::string code = {}) {
    throw Exception(message, "EDatabaseError", std::move(code));
}

std::string Trim(const std::string& s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    auto begin = std::find_if_not(s.begin(), s.end(), space);
    auto end = std::find_if_not(s.rbegin(), std::string::const_reverse_iterator(begin), space).base();
    return std::string(begin, end);
}

bool ReturnsCursor(unsigned statementType) {
    return statementType == isc_info_sql_stmt_select || statementType == isc_info_sql_stmt_select_for_upd;
}

std::string UniqueName(const std::vector<TFieldDef>& defs, const std::string& name) {
    auto taken = [&](const std::string& n) {
        return std::any_of(defs.begin(), defs.end(),
                           [&](const TFieldDef& d) { return ascii::EqualsIgnoreCase(d.Name, n); });
    };
    if (!taken(name)) return name;
    for (int i = 1;; ++i) {
        std::string candidate = name + "_" + std::to_string(i);
        if (!taken(candidate)) return candidate;
    }
}

// The errors of a statement compiled against tables or procedures that have changed since.
bool StaleMetadata(const Firebird::IStatus* status) {
    static constexpr ISC_STATUS Codes[] = {isc_field_disappeared, isc_relnotdef,       isc_fldnotdef,
                                           isc_dsql_relation_err, isc_dsql_field_err,  isc_dsql_procedure_err,
                                           isc_prcnotdef,         isc_obj_in_use};
    return fb::AnyErrorCode(
        status, [](ISC_STATUS code) { return std::find(std::begin(Codes), std::end(Codes), code) != std::end(Codes); });
}

}  // namespace

TFirebirdQuery::TFirebirdQuery(TFirebirdConnection* connection) : connection_(connection) {
    if (connection_) connection_->Register(this);
}

TFirebirdQuery::~TFirebirdQuery() {
    CloseNoThrow();
    DropStatement();
    if (connection_) connection_->Unregister(this);
}

void TFirebirdQuery::ConnectionDetaching() noexcept {
    CloseNoThrow();
    DropStatement();
}

void TFirebirdQuery::TransactionEnding(Firebird::ITransaction* transaction) noexcept {
    if (active_ && rowsTx_.Get() == transaction) CloseNoThrow();
}

void TFirebirdQuery::ConnectionGone() noexcept {
    ConnectionDetaching();
    connection_ = nullptr;
}

void TFirebirdQuery::SetCommandText(const std::string& text) {
    std::string trimmed = Trim(text);
    if (trimmed == commandText_) return;
    if (active_) Fail("The SQL text of an open query cannot be changed");
    TSQLMarkers markers = ParseMarkers(trimmed);
    DropStatement();
    commandText_ = std::move(trimmed);
    sql_ = std::move(markers.Sql);
    paramNames_.clear();
    markerParam_.clear();
    for (std::string& name : markers.Names) {
        std::optional<std::size_t> index = name.empty() ? std::nullopt : FindParam(name);
        if (!index) {
            index = paramNames_.size();
            paramNames_.push_back(std::move(name));
        }
        markerParam_.push_back(*index);
    }
    input_.Reset(markerParam_.size());
}

std::optional<std::size_t> TFirebirdQuery::FindParam(std::string_view name) const {
    for (std::size_t i = 0; i < paramNames_.size(); ++i)
        if (ascii::EqualsIgnoreCase(paramNames_[i], name)) return i;
    return std::nullopt;
}

void TFirebirdQuery::Bind(const std::vector<TBinding>& bindings) {
    std::vector<TInputMessage::TValue> values;
    values.reserve(bindings.size());
    for (const TBinding& b : bindings)
        for (std::size_t marker = 0; marker < markerParam_.size(); ++marker)
            if (markerParam_[marker] == b.Param) values.push_back({marker, b.Type, b.Value});
    // The connection's character set is known once it is attached; texts are sent in it.
    input_.Bind(values, connection_ && connection_->Attached() ? connection_->CharSet().ParameterCharSet() : 4);
}

void TFirebirdQuery::CopyStatement(const TFirebirdQuery& other) {
    SetCommandText(other.commandText_);
    paramNames_ = other.paramNames_;
    input_ = other.input_;
}

TFirebirdConnection& TFirebirdQuery::Attached() {
    if (!connection_) Fail("The query has no database connection");
    connection_->Attach();
    return *connection_;
}

void TFirebirdQuery::DropStatement() noexcept {
    fields_.clear();
    defs_.clear();
    defsBuilt_ = false;
    outMeta_.Reset();
    stmt_.Return();
}

void TFirebirdQuery::Describe(Firebird::ITransaction* tx) {
    TFirebirdConnection& conn = *connection_;
    fb::Status st;
    const TConnectionCharSet& charset = conn.CharSet();
    stmt_ = conn.Statements().Acquire(conn.Attachment(), tx, charset.FromUtf8(sql_, "The SQL text"),
                                      Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    outMeta_.Reset(stmt_->getOutputMetadata(&st));
    const unsigned count = outMeta_->getCount(&st);
    for (unsigned i = 0; i < count; ++i) {
        TColumn c;
        c.Type = outMeta_->getType(&st, i) & ~1u;
        c.SubType = outMeta_->getSubType(&st, i);
        c.Scale = outMeta_->getScale(&st, i);
        c.Length = outMeta_->getLength(&st, i);
        c.CharSet = outMeta_->getCharSet(&st, i);
        c.Offset = outMeta_->getOffset(&st, i);
        c.NullOffset = outMeta_->getNullOffset(&st, i);
        std::string name = outMeta_->getAlias(&st, i);
        if (name.empty()) name = outMeta_->getField(&st, i);
        if (NeedsDeclaration(c)) {
            const TDeclaredColumn declared =
                DeclaredColumn(conn, tx, outMeta_->getRelation(&st, i), outMeta_->getField(&st, i));
            c.DeclaredPrecision = declared.Precision;
            c.DeclaredBytesPerChar = declared.BytesPerChar;
        }
        TFieldDef def = DescribeColumn(c, UniqueName(defs_, charset.ToUtf8(name)), outMeta_->isNullable(&st, i),
                                       charset.Unicode());
        if (def.DataType != ftUnknown) fields_.push_back(std::make_unique<TFirebirdField>(def, c, *this));
        defs_.push_back(std::move(def));
    }
    defsBuilt_ = true;
    row_.assign(outMeta_->getMessageLength(&st), 0);
}

// Prepares the statement when needed, and with it the field definitions (afresh: a statement
// given up after a failure leaves the definitions of its text behind).
void TFirebirdQuery::Prepare(Firebird::ITransaction* tx) {
    if (stmt_) return;
    if (sql_.empty()) Fail("The query has no SQL text", error_code::kMalformedBody);
    DropStatement();
    try {
        Describe(tx);
    } catch (...) {
        DropStatement();
        throw;
    }
}

// Prepares the statement when needed and runs `run` with it. A statement from the cache that
// fails as though the schema had changed under it (a change made outside this process) is
// prepared afresh and run once more; the other idle statements are just as suspect and go too.
// A statement whose run failed is not kept: a cursor of it may still be open.
template <class Run>
auto TFirebirdQuery::PrepareAndRun(Firebird::ITransaction* tx, Run&& run) {
    Prepare(tx);
    try {
        try {
            return run();
        } catch (const Firebird::FbException& e) {
            if (!stmt_.Reused() || !StaleMetadata(e.getStatus())) throw;
        }
        stmt_.Discard();
        connection_->Statements().Clear();
        connection_->DeclaredColumns().clear();
        Prepare(tx);
        return run();
    } catch (const Firebird::FbException&) {
        stmt_.Discard();
        throw;
    }
}

void TFirebirdQuery::CompleteInput(Firebird::ITransaction* tx) {
    const std::size_t expected =
        markerParam_.empty() ? 0 : *std::max_element(markerParam_.begin(), markerParam_.end()) + 1;
    if (paramNames_.size() != expected)
        Fail("The SQL text has " + std::to_string(expected) + " parameters, but " +
             std::to_string(paramNames_.size()) + " are given",
             error_code::kParameterMissing);
    for (std::size_t marker = 0; marker < markerParam_.size(); ++marker) {
        if (input_.IsBound(marker)) continue;
        const std::string& name = paramNames_[markerParam_[marker]];
        Fail("No value for parameter " + (name.empty() ? std::to_string(marker + 1) : "'" + name + "'"),
             error_code::kParameterMissing);
    }
    fb::Status st;
    fb::Ref<Firebird::IMessageMetadata> expectedMeta(stmt_->getInputMetadata(&st));
    input_.Complete(connection_->Attachment(), tx, expectedMeta.get());
}

std::int64_t TFirebirdQuery::ExecSQL() {
    Close();
    TFirebirdConnection& conn = Attached();
    return conn.RunCall([&]() -> std::int64_t {
        TStatementTransaction tx(conn);
        const std::int64_t affected = PrepareAndRun(tx.Get(), [&]() -> std::int64_t {
            fb::Status st;
            CompleteInput(tx.Get());
            if (ReturnsCursor(stmt_.Type())) {
                fb::Ref<Firebird::IResultSet> rs(
                    stmt_->openCursor(&st, tx.Get(), input_.Metadata(), input_.Buffer(), outMeta_.get(), 0));
                rs->close(&st);
                rs.Forget();
                return 0;
            }
            if (stmt_.Type() == isc_info_sql_stmt_ddl) conn.SchemaChanging();
            const bool output = outMeta_->getCount(&st) > 0;
            stmt_->execute(&st, tx.Get(), input_.Metadata(), input_.Buffer(), output ? outMeta_.get() : nullptr,
                           output ? row_.data() : nullptr);
            return static_cast<std::int64_t>(stmt_->getAffectedRecords(&st));
        });
        tx.Commit();
        return affected;
    });
}

void TFirebirdQuery::Open() {
    if (active_) return;
    TFirebirdConnection& conn = Attached();
    conn.RunCall([&] {
        // Outside the client's transaction a plain SELECT reads in a read-only transaction, which
        // costs no page write when it ends. A SELECT from a procedure may still write: Firebird
        // then refuses it, and it runs again at once in a writable transaction.
        TStatementTransaction tx(conn, true);
        Prepare(tx.Get());
        if (tx.ReadOnly() && stmt_.Type() != isc_info_sql_stmt_select) tx = TStatementTransaction(conn);
        try {
            OpenRows(tx.Get());
        } catch (const Firebird::FbException& e) {
            if (!tx.ReadOnly() || !fb::HasErrorCode(e.getStatus(), isc_read_only_trans)) throw;
            tx = TStatementTransaction(conn);
            OpenRows(tx.Get());
        }
        rowsTx_ = std::move(tx);
        active_ = true;
    });
}

void TFirebirdQuery::OpenRows(Firebird::ITransaction* tx) {
    try {
        PrepareAndRun(tx, [&] {
            fb::Status st;
            CompleteInput(tx);
            if (ReturnsCursor(stmt_.Type())) {
                fb::Ref<Firebird::IResultSet> cursor(
                    stmt_->openCursor(&st, tx, input_.Metadata(), input_.Buffer(), outMeta_.get(), 0));
                atEof_ = cursor->fetchNext(&st, row_.data()) != Firebird::IStatus::RESULT_OK;
                cursor_ = std::move(cursor);
            } else if (outMeta_->getCount(&st) > 0) {
                // A procedure call or a RETURNING clause: its one row of output is the dataset.
                stmt_->execute(&st, tx, input_.Metadata(), input_.Buffer(), outMeta_.get(), row_.data());
                atEof_ = false;
            } else {
                Fail("The SQL text returns no rows", error_code::kNoRows);
            }
        });
    } catch (...) {
        cursor_.Reset();
        throw;
    }
}

// Ends the rows and commits the statement's own transaction. Everything is released even when
// the commit fails, which is then rolled back and reported.
void TFirebirdQuery::Close() {
    if (!active_) return;
    active_ = false;
    atEof_ = true;
    ahead_.reset();  // before the cursor it fetches from
    rowsRead_ = 0;
    if (cursor_) {
        try {
            fb::Status st;
            cursor_->close(&st);
            cursor_.Forget();
        } catch (const Firebird::FbException&) {
            cursor_.Reset();  // the cursor is unusable either way, and so is its statement
            stmt_.Discard();
        }
    }
    rowsTx_.Commit();
}

void TFirebirdQuery::CloseNoThrow() noexcept {
    try {
        Close();
    } catch (const std::exception&) {
        // Called where nobody can be told (destruction, detaching): the transaction is rolled
        // back, nothing is left open.
    }
}

void TFirebirdQuery::Next() {
    if (!active_ || atEof_) return;
    if (!cursor_) {
        atEof_ = true;
        return;
    }
    connection_->RunCall([&] {
        try {
            FetchNext();
        } catch (const Firebird::FbException& e) {
            if (!rowsTx_.ReadOnly() || !fb::HasErrorCode(e.getStatus(), isc_read_only_trans)) throw;
            RunAgainWritable();
        }
    });
}

void TFirebirdQuery::FetchNext() {
    if (ahead_) {
        atEof_ = !ahead_->Next(row_.data());
    } else {
        fb::Status st;
        atEof_ = cursor_->fetchNext(&st, row_.data()) != Firebird::IStatus::RESULT_OK;
    }
    // Rows this many are likely to go on: from here on they are fetched ahead on a thread of
    // their own, which a short answer never pays for.
    if (!atEof_ && ++rowsRead_ == kRowsBeforeFetchAhead && !ahead_ && connection_->FetchAhead())
        ahead_ = std::make_unique<TRowPrefetcher>(cursor_.get(), row_.size(), connection_->Cancellation());
}

// A SELECT from a procedure that writes only after its first rows: the read-only transaction
// refused the write at a later row. The refused run wrote nothing, so the statement runs again
// from its start in a writable transaction, and the rows the caller already has are passed over:
// the caller goes on at the row that failed, as if the statement had been writable all along.
void TFirebirdQuery::RunAgainWritable() {
    const std::size_t passed = rowsRead_ + 1;  // the first row and those Next read since
    ahead_.reset();
    cursor_.Reset();
    rowsTx_ = TStatementTransaction(Attached());
    OpenRows(rowsTx_.Get());
    rowsRead_ = 0;
    for (std::size_t i = 0; i < passed && !atEof_; ++i) FetchNext();
}

void TFirebirdQuery::BuildFieldDefs() {
    if (defsBuilt_) return;
    TFirebirdConnection& conn = Attached();
    fb::Translate([&] {
        TStatementTransaction tx(conn, true);  // preparing writes nothing
        Prepare(tx.Get());
        tx.Commit();
    });
}

TDBField& TFirebirdQuery::Field(std::size_t index) {
    if (index >= fields_.size()) Fail("Field index " + std::to_string(index) + " out of range");
    return *fields_[index];
}

std::size_t TFirebirdQuery::FieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (ascii::EqualsIgnoreCase(fields_[i]->Def().Name, name)) return i;
    Fail("Field '" + std::string(name) + "' not found");
}

const std::uint8_t* TFirebirdQuery::Row() const {
    if (!active_ || atEof_) Fail("The dataset has no current record");
    return row_.data();
}

TBytes TFirebirdQuery::ReadBlob(const std::uint8_t* blobId) const {
    return fb::Translate([&] {
        fb::Status st;
        ISC_QUAD id;
        std::memcpy(&id, blobId, sizeof id);
        fb::Ref<Firebird::IBlob> blob(connection_->Attachment()->openBlob(&st, rowsTx_.Get(), &id, 0, nullptr));
        TBytes content;
        std::uint8_t segment[32768];
        for (;;) {
            unsigned got = 0;
            if (blob->getSegment(&st, sizeof segment, segment, &got) == Firebird::IStatus::RESULT_NO_DATA) break;
            content.insert(content.end(), segment, segment + got);
        }
        blob->close(&st);
        blob.Forget();
        return content;
    });
}

}  // namespace quillon::firebird
