#pragma once
// TFirebirdField: one output column of a Firebird message, its field definition (the
// column-type mapping the clients see) and the field that reads its value from the current row.

#include <cstdint>
#include <string>
#include <string_view>

#include "dbaccess/Dataset.h"

namespace quillon::firebird {

// The driver reads into the value types of the driver interfaces.
using namespace dbaccess;

// Where and how the message carries one column (the output metadata of the statement).
struct TColumn {
    unsigned Type = 0;  // SQL_* code without the nullable bit
    int SubType = 0;
    int Scale = 0;
    unsigned Length = 0;  // bytes
    unsigned CharSet = 0;
    unsigned Offset = 0;
    unsigned NullOffset = 0;
    // From the column's declaration (DeclaredColumn.h), 0 when not known: the precision of a
    // decimal column, the bytes per character of a text column's own character set.
    int DeclaredPrecision = 0;
    int DeclaredBytesPerChar = 0;
};

// What a field needs of its query: the current row and the content of a blob of that row.
class TRowSource {
public:
    virtual const std::uint8_t* Row() const = 0;
    virtual TBytes ReadBlob(const std::uint8_t* blobId) const = 0;

protected:
    ~TRowSource() = default;
};

// True when DescribeColumn wants what the column's declaration says: the precision of an exact
// numeric the database declares (NUMERIC or DECIMAL), or the character set of a text that comes
// as UTF-8.
bool NeedsDeclaration(const TColumn& column) noexcept;
// The field definition of a column; `wideText` tells whether text blobs come in a UTF8 connection.
// The size of a text read as UTF-16 counts code units: twice the characters where the column's
// own character set holds characters outside the Basic Multilingual Plane (4 bytes a character),
// the characters otherwise.
TFieldDef DescribeColumn(const TColumn& column, std::string name, bool nullable, bool wideText);

class TFirebirdField final : public TDBField {
public:
    TFirebirdField(TFieldDef def, const TColumn& column, const TRowSource& rows)
        : def_(std::move(def)), column_(column), rows_(rows) {}

    const TFieldDef& Def() const override { return def_; }
    bool IsNull() const override;
    bool IsBlob() const override;
    std::int32_t DataSize() const override;
    void GetData(std::uint8_t* buffer) const override;
    TBytes BlobContent() const override;
    Variant Value() const override;

private:
    const std::uint8_t* Data() const { return rows_.Row() + column_.Offset; }
    // The bytes of a text or binary column in the current row, CHAR padding trimmed.
    std::string_view RawText() const;
    // Writes the UTF-16LE units of a wide text column into `out` (room for Size units); refuses a
    // value that needs more.
    void WriteWideText(std::uint8_t* out) const;
    TBcd Decimal() const;
    TSQLTimeStamp TimeStamp() const;

    TFieldDef def_;
    TColumn column_;
    const TRowSource& rows_;
};

}  // namespace quillon::firebird
