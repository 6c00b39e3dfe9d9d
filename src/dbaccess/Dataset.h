#pragma once
// The dataset a driver statement hands out (IDBDatasetStatement::QueryDataset): open, walk and
// close the rows, describe the columns, and write each field's value in the row layout of the
// result format. The statement owns it; callers never free it.

#include <cstdint>
#include <string>
#include <vector>

#include "dbaccess/FieldType.h"
#include "dbaccess/Variant.h"

namespace quillon::dbaccess {

struct TFieldDef {
    std::string Name;  // UTF-8
    TFieldType DataType = ftUnknown;
    std::int32_t Precision = 0;
    std::int32_t Size = 0;
    bool Hidden = false;
    bool Required = false;
    std::int32_t ChildCount = 0;
};

class TDBField {
public:
    virtual ~TDBField() = default;
    virtual const TFieldDef& Def() const = 0;
    virtual bool IsNull() const = 0;
    virtual bool IsBlob() const = 0;
    // Byte count of the value in the row layout (the `L` of fixed-layout types).
    virtual std::int32_t DataSize() const = 0;
    // Writes the current value in the row layout into `buffer`, which holds DataSize() zero bytes.
    virtual void GetData(std::uint8_t* buffer) const = 0;
    // The whole content of a blob field: bytes as stored; memo text in the connection's 8-bit
    // character set; wide memo text as UTF-16LE.
    virtual TBytes BlobContent() const = 0;
    // The current value as a Variant (Null for SQL null).
    virtual Variant Value() const = 0;
};

class TDBDataset {
public:
    virtual ~TDBDataset() = default;

    virtual void Open() = 0;   // runs the SQL with the bound parameters, stands on the first row
    virtual void Close() = 0;  // safe when not open
    virtual bool Active() const = 0;
    virtual bool Eof() const = 0;
    virtual void Next() = 0;

    // Field definitions; built without running the query when not built yet.
    virtual bool HasFieldDefs() const = 0;
    virtual void BuildFieldDefs() = 0;
    virtual const std::vector<TFieldDef>& FieldDefs() const = 0;

    // Fields of the open dataset: the described definitions (not ftUnknown, not hidden), in order.
    virtual std::size_t FieldCount() const = 0;
    virtual TDBField& Field(std::size_t index) = 0;
};

}  // namespace quillon::dbaccess
