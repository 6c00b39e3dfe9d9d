#pragma once
// TFirebirdQuery: SQL text with parameter markers, its bound values, and the run of the text on
// a TFirebirdConnection as a command (ExecSQL) or as the dataset the protocol engine reads rows
// from (TDBDataset).
//
// Markers: ":name" and "?" outside string literals, quoted identifiers and comments. A name may
// appear several times; its one parameter is bound at every place. Parameters are listed in order
// of first appearance, every "?" being a parameter of its own without a name.
//
// Autocommit: without the client's transaction, ExecSQL runs in a transaction of its own that
// commits when the command ends (rolled back when it fails), and Open runs in one that commits
// when the dataset is closed; blobs of the rows stay readable until then. A query may call
// procedures that change data, so its transaction must be able to write and must end with the
// commit the caller expects: only a plain SELECT opens in a read-only transaction, and one that
// turns out to write when it opens is run again in a writable one (a procedure that writes only
// for a later row fails at that row).
//
// Rows: a dataset read beyond its first rows is fetched ahead on a second thread into a bounded
// queue (TRowPrefetcher); an error of the fetch still arrives from Next at the row that failed.
//
// Field values are written in the row layout of the result format (TDBField::GetData). Text of a
// UTF8 connection reports its size in characters, as declared; a value needing more UTF-16 code
// units than that (characters outside the Basic Multilingual Plane) is refused with an error
// rather than cut. A decimal whose digits exceed the declared precision (Firebird stores more
// digits than NUMERIC(p,s) declares) is written with as many digits as it needs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/Dataset.h"
#include "firebird/FirebirdField.h"
#include "firebird/InputMessage.h"
#include "firebird/RowPrefetcher.h"
#include "firebird/StatementCache.h"
#include "firebird/StatementTransaction.h"

namespace quillon::firebird {

class TFirebirdConnection;

class TFirebirdQuery final : public dbaccess::TDBDataset, public TRowSource {
public:
    // Runs on `connection`, which tells the query when it detaches or goes.
    explicit TFirebirdQuery(TFirebirdConnection* connection);
    ~TFirebirdQuery() override;
    TFirebirdQuery(const TFirebirdQuery&) = delete;
    TFirebirdQuery& operator=(const TFirebirdQuery&) = delete;

    // nullptr once the connection is gone.
    TFirebirdConnection* Connection() const noexcept { return connection_; }

    const std::string& CommandText() const noexcept { return commandText_; }
    // Ignored when equal to the current text; refused while open; stored without surrounding
    // white space; rebuilds the parameters from the markers of the new text, none bound.
    void SetCommandText(const std::string& text);

    // Parameters, by 0-based position.
    std::size_t ParamCount() const noexcept { return paramNames_.size(); }
    const std::string& ParamName(std::size_t index) const { return paramNames_.at(index); }
    // Position of the parameter of that name (ASCII case ignored).
    std::optional<std::size_t> FindParam(std::string_view name) const;
    // Appends a parameter without a name and without a marker (a run then fails on the count).
    void AddParameter() { paramNames_.emplace_back(); }

    struct TBinding {
        std::size_t Param;
        dbaccess::TFieldType Type;
        const dbaccess::Variant* Value;  // Empty or Null bind a null
    };
    // Binds values to parameters, writing them into the input message. When a value cannot be
    // sent, those before it are bound and the error is raised.
    void Bind(const std::vector<TBinding>& bindings);
    // The text and the bound values of `other`, for a query of their own.
    void CopyStatement(const TFirebirdQuery& other);

    // Runs the text as a command with the bound values; the number of rows it affected.
    std::int64_t ExecSQL();

    // TDBDataset
    void Open() override;
    void Close() override;
    bool Active() const noexcept override { return active_; }
    bool Eof() const noexcept override { return atEof_; }
    void Next() override;
    bool HasFieldDefs() const noexcept override { return defsBuilt_; }
    void BuildFieldDefs() override;
    const std::vector<dbaccess::TFieldDef>& FieldDefs() const noexcept override { return defs_; }
    std::size_t FieldCount() const noexcept override { return fields_.size(); }
    dbaccess::TDBField& Field(std::size_t index) override;

    // Position of the field of that name (ASCII case ignored); raises "Field 'name' not found".
    std::size_t FieldIndex(std::string_view name) const;

    // Called by the connection: when it detaches (close, forget the prepared statement), when a
    // transaction ends (close when the rows come from it), and when it is destroyed.
    void ConnectionDetaching() noexcept;
    void TransactionEnding(Firebird::ITransaction* transaction) noexcept;
    void ConnectionGone() noexcept;

    // TRowSource, for the fields
    const std::uint8_t* Row() const override;
    dbaccess::TBytes ReadBlob(const std::uint8_t* blobId) const override;

private:

    TFirebirdConnection& Attached();
    void Prepare(Firebird::ITransaction* tx);
    void Describe(Firebird::ITransaction* tx);
    template <class Run>
    auto PrepareAndRun(Firebird::ITransaction* tx, Run&& run);
    // Runs the prepared text in `tx` and reads its first row.
    void OpenRows(Firebird::ITransaction* tx);
    // The next row, from the cursor or from the thread that reads it ahead.
    void FetchNext();
    void RunAgainWritable();
    // The input message, complete for a run in `tx`; raises for unbound or surplus parameters.
    void CompleteInput(Firebird::ITransaction* tx);
    void DropStatement() noexcept;
    void CloseNoThrow() noexcept;

    TFirebirdConnection* connection_;
    std::string commandText_;
    std::string sql_;                        // the text with positional markers
    std::vector<std::string> paramNames_;    // "" for a parameter without a name
    std::vector<std::size_t> markerParam_;   // the parameter bound at each marker
    TInputMessage input_;

    TStatementLease stmt_;  // held while prepared: nothing else uses it meanwhile
    fb::Ref<Firebird::IMessageMetadata> outMeta_;
    bool defsBuilt_ = false;
    std::vector<dbaccess::TFieldDef> defs_;
    std::vector<std::unique_ptr<TFirebirdField>> fields_;

    bool active_ = false;
    bool atEof_ = true;
    fb::Ref<Firebird::IResultSet> cursor_;  // none for a statement that returns a single row
    // Reads the cursor ahead once kRowsBeforeFetchAhead rows were read without it; while it
    // exists, nothing else calls the cursor (see RowPrefetcher.h).
    static constexpr std::size_t kRowsBeforeFetchAhead = 64;
    std::size_t rowsRead_ = 0;  // by Next, after the first row

    std::unique_ptr<TRowPrefetcher> ahead_;
    TStatementTransaction rowsTx_;          // the transaction the rows come from
    std::vector<std::uint8_t> row_;
};

}  // namespace quillon::firebird
