/*
 * Collects parameter values as wire bytes and writes them into a request body later. The typed
 * setters of TParams encode at once through the wire functions and end in Add, which keeps the
 * call order that positional markers depend on. TBatch fixes its columns first, then takes whole
 * rows, and its AppendTo regroups those rows by parameter. Appending changes neither object, so
 * the same values can go into several bodies.
 */
#include "client/Params.h"

#include <limits>

#include "client/ClientError.h"
#include "dbaccess/Values.h"

namespace quillon::client {

using namespace quillon::dbaccess;

TParams& TParams::Add(std::string_view name, std::uint8_t code, std::optional<std::string> bytes) {
    entries_.push_back({std::string(name), code, std::move(bytes)});
    return *this;
}

TParams& TParams::Integer(std::string_view name, std::int32_t v) { return Add(name, ftInteger, wire::Int32(v)); }
TParams& TParams::Largeint(std::string_view name, std::int64_t v) { return Add(name, ftLargeint, wire::Int64(v)); }
TParams& TParams::Float(std::string_view name, double v) { return Add(name, ftFloat, wire::Double(v)); }
TParams& TParams::Boolean(std::string_view name, bool v) { return Add(name, ftBoolean, wire::Boolean(v)); }
TParams& TParams::Text(std::string_view name, std::string_view utf8) { return Add(name, ftWideString, std::string(utf8)); }
TParams& TParams::Decimal(std::string_view name, std::string_view decimal) { return Add(name, ftFMTBcd, wire::Bcd(decimal)); }
TParams& TParams::Blob(std::string_view name, std::string_view bytes) { return Add(name, ftBlob, std::string(bytes)); }
TParams& TParams::Null(std::string_view name, std::uint8_t code) { return Add(name, code, std::nullopt); }

TParams& TParams::Date(std::string_view name, int year, int month, int day) {
    return Add(name, ftDate, wire::Int32(static_cast<std::int32_t>(DayNumberFromDate(year, month, day))));
}

// Milliseconds since midnight: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
TParams& TParams::Time(std::string_view name, int hour, int minute, int second, int ms) {
    return Add(name, ftTime, wire::Int32(((hour * 60 + minute) * 60 + second) * 1000 + ms));
}

TParams& TParams::TimeStamp(std::string_view name, const TSQLTimeStamp& ts) {
    return Add(name, ftTimeStamp, wire::TimeStamp(ts));
}

void TParams::AppendTo(TRequestBody& body) const {
    for (const auto& entry : entries_) {
        body.Record(entry.Name, entry.Code);
        if (entry.Bytes) body.Value(*entry.Bytes);
        else body.NullValue();
    }
}

TBatch& TBatch::Column(std::string_view name, std::uint8_t code) {
    // A column added after a row would leave that row one value short, and AppendTo indexes every
    // row by column.
    if (!rows_.empty()) throw EClientError("batch columns come before its rows");
    columns_.push_back({std::string(name), code});
    return *this;
}

TBatch& TBatch::Row(std::vector<std::optional<std::string>> values) {
    if (values.size() != columns_.size())
        throw EClientError("a batch row has " + std::to_string(values.size()) + " values for " +
                           std::to_string(columns_.size()) + " columns");
    // Keeps RowCount's cast to a signed 32-bit number exact.
    if (rows_.size() == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw EClientError("a batch holds at most 2147483647 rows");
    rows_.push_back(std::move(values));
    return *this;
}

// The body lists the values column by column: each parameter record carries its value of every row.
void TBatch::AppendTo(TRequestBody& body) const {
    // With columns a, b and rows (1, 2), (3, 4) the order is a, 1, 3, b, 2, 4.
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        body.Record(columns_[c].Name, columns_[c].Code);
        for (const auto& row : rows_) {
            if (row[c]) body.Value(*row[c]);
            else body.NullValue();
        }
    }
}

}  // namespace quillon::client
