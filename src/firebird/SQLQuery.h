#pragma once
// TSQLQuery: the query component of the SQL layer. It carries SQL text with parameter markers,
// runs it on a TSQLConnection as a command (ExecSQL) or a query (Open), and is the dataset that
// the protocol engine reads rows from (TDBDataset).
//
// Markers: ":name" and "?" outside string literals, quoted identifiers and comments. A name may
// appear several times; its one parameter is bound at every place. Parameters are listed in order
// of first appearance, every "?" being a parameter of its own without a name.
//
// Autocommit: without an open transaction on the connection, ExecSQL runs in a transaction of its
// own that commits when the command ends (rolled back when it fails), and Open runs in one that
// commits when the dataset is closed: a query may call procedures that change data, so its
// transaction must be able to write and must end with the commit the caller expects; blobs of the
// rows stay readable until then.
//
// Field values are written in the row layout of the result format (TDBField::GetData). Text of a
// UTF8 connection reports its size in characters, as declared; a value needing more UTF-16 code
// units than that (characters outside the Basic Multilingual Plane) is refused with an error
// rather than cut. A decimal whose digits exceed the declared precision (Firebird stores more
// digits than NUMERIC(p,s) declares) is written with as many digits as it needs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/Dataset.h"
#include "firebird/SQLComponent.h"
#include "firebird/SQLParams.h"

namespace Firebird { class ITransaction; }

namespace quillon::dbaccess {

class TSQLConnection;
struct TSQLQueryImpl;

class TSQLQuery : public TComponent, public TDBDataset {
public:
    TSQLQuery();
    ~TSQLQuery() override;

    TSQLConnection* SQLConnection() const noexcept { return connection_; }
    // Closes the query when it changes connection.
    void SetSQLConnection(TSQLConnection* connection);

    const std::string& CommandText() const noexcept { return commandText_; }
    // Ignored when equal to the current text; refused while open; stored without surrounding
    // white space; rebuilds Params from the markers of the new text.
    void SetCommandText(const std::string& text);

    TParams& Params() noexcept { return params_; }
    const TParams& Params() const noexcept { return params_; }

    // Runs the text as a command with the bound parameters; the number of rows it affected.
    std::int64_t ExecSQL();

    // TDBDataset
    void Open() override;
    void Close() override;
    bool Active() const noexcept override;
    bool Eof() const noexcept override;
    void Next() override;
    bool HasFieldDefs() const noexcept override;
    void BuildFieldDefs() override;
    const std::vector<TFieldDef>& FieldDefs() const noexcept override;
    std::size_t FieldCount() const noexcept override;
    TDBField& Field(std::size_t index) override;

    TDBField& Fields(std::size_t index) { return Field(index); }
    // Position of the field of that name (ASCII case ignored); raises "Field 'name' not found".
    std::size_t FieldIndex(std::string_view name) const;
    TDBField& FieldByName(std::string_view name) { return Field(FieldIndex(name)); }

    // Called by the connection: when it detaches (close, forget the prepared statement), and
    // when a transaction ends (close when the rows come from it).
    void ConnectionDetaching() noexcept;
    void TransactionEnding(Firebird::ITransaction* transaction) noexcept;

protected:
    void Notification(TComponent* destroyed) override;

private:
    void SetSQLConnectionNoClose(TSQLConnection* connection) noexcept;

    TSQLConnection* connection_ = nullptr;
    std::string commandText_;
    TParams params_;
    std::unique_ptr<TSQLQueryImpl> impl_;
};

}  // namespace quillon::dbaccess
