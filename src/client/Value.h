#pragma once
// One value of a result row, read through the description of its field. Text() gives the exact
// text of any value: integers and decimals digit for digit as the server sent them, floating-point
// numbers in the shortest form that reads back to the same double, dates as YYYY-MM-DD, times as
// HH:MM:SS with .mmm when there are milliseconds, timestamps as date and time separated by a
// blank, texts as UTF-8, binary values as \x followed by lower-case hex digits. A date or time
// outside 0001-01-01 to 9999-12-31 or 00:00:00 to 23:59:59.999 has no text: Text() raises
// EInvalidValueError for it, and the rest of the row and of the result read on.
//
// The wire writes a null value and an empty blob alike (length 0); both read as null here.

#include <cstdint>
#include <string>

#include "client/ResponseReader.h"

namespace quillon::client {

class TValue {
public:
    enum class TKind { Null, Integer, Decimal, Float, Boolean, Text, Binary, Temporal };

    TValue(const TFieldDesc& field, const TWireValue& wire) noexcept : field_(field), wire_(wire) {}

    bool IsNull() const noexcept { return wire_.Bytes.empty(); }
    TKind Kind() const noexcept;
    const TFieldDesc& Field() const noexcept { return field_; }

    std::string Text() const;
    // Integer types (and booleans as 0/1); raises EClientError for other kinds and for null.
    std::int64_t AsInt64() const;
    // Integer, decimal and floating-point types.
    double AsDouble() const;
    bool AsBoolean() const;
    // The bytes of a binary value (blob, fixed or varying octets).
    std::string AsBytes() const;

private:
    const TFieldDesc& field_;
    const TWireValue& wire_;
};

}  // namespace quillon::client
