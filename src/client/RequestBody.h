#pragma once
// Request bodies of the statement commands ("execute", "open", "fields", "openfields"), as a client
// sends them. TRequestBody composes a body: the SQL text, the array size in the batch form, then
// parameter records. A record is begun with Record(name, code) and gets one value entry per batch
// row (one in the single form) through Value(bytes) or NullValue(); the functions of namespace wire
// give the value bytes of each type code. For the single form the typed helpers (Integer, Text,
// Date, ...) add a whole record in one call.
//
//     auto body = TRequestBody::Single("select * from t where id = :id").Integer("id", 7).Bytes();
//     auto batch = TRequestBody::Batch("insert into t values (?)", 2)
//                      .Record("", ftInteger).Value(wire::Int32(1)).NullValue().Bytes();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/CodecError.h"
#include "dbaccess/FieldType.h"
#include "dbaccess/Values.h"
#include "protocol/ParamRecord.h"

namespace quillon::client {

// Protocol type codes beyond TFieldType: UTF-8 texts recorded as ftMemo and ftWideMemo.
inline constexpr std::uint8_t CodeMemoUtf8 = protocol::kCodeMemoUtf8;
inline constexpr std::uint8_t CodeWideMemoUtf8 = protocol::kCodeWideMemoUtf8;

// Value bytes for each type code, little-endian.
namespace wire {
std::string Int8(std::int8_t v);        // 43 ftShortint
std::string UInt8(std::uint8_t v);      // 44 ftByte
std::string Int16(std::int16_t v);      // 2 ftSmallint
std::string UInt16(std::uint16_t v);    // 4 ftWord
std::string Int32(std::int32_t v);      // 3 ftInteger, 14 ftAutoInc, 9 day number, 10 milliseconds
std::string UInt32(std::uint32_t v);    // 42 ftLongWord
std::string Int64(std::int64_t v);      // 25 ftLargeint
std::string Double(double v);           // 6 ftFloat, 7 ftCurrency, 11 ftDateTime millisecond count
std::string Single(float v);            // 51 ftSingle
std::string Boolean(bool v);            // 5 ftBoolean: 16 bits
std::string TimeStamp(const dbaccess::TSQLTimeStamp& ts);              // 36, 16 bytes
std::string TimeStampOffset(const dbaccess::TSQLTimeStampOffset& ts);  // 49, 20 bytes
std::string BcdRecord(const dbaccess::TBcd& bcd);                      // 8, 37: 34 bytes
// The decimal record of a text such as "-123.4500": precision = digits written (at least 1),
// scale = digits after the point. Raises ECodecError for anything else.
dbaccess::TBcd BcdValue(std::string_view decimal);
// The same as its 34 bytes.
std::string Bcd(std::string_view decimal);
std::string Utf16LE(std::string_view utf8);  // 39 ftWideMemo
std::string Latin1(std::string_view utf8);   // 16 ftMemo: one byte per character up to U+00FF
// Millisecond count of a date and time of day (day number × 86 400 000 + ms), as code 11 carries.
double DateTimeMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0);
}  // namespace wire

class TRequestBody {
public:
    static TRequestBody Single(std::string_view sql);
    static TRequestBody Batch(std::string_view sql, std::int32_t arraySize);

    // Begins a parameter record; follow it with one value entry per batch row.
    TRequestBody& Record(std::string_view name, std::uint8_t code);
    TRequestBody& Value(std::string_view bytes);
    // A null entry; `fillerBytes` value bytes follow it (the server skips them), none for 0 or less.
    TRequestBody& NullValue(std::int32_t fillerBytes = 0);
    // Bytes as they are, for bodies that break the rules on purpose.
    TRequestBody& Raw(std::string_view bytes);

    // Whole single-form records.
    TRequestBody& Integer(std::string_view name, std::int32_t v);       // 3
    TRequestBody& Largeint(std::string_view name, std::int64_t v);      // 25
    TRequestBody& Float(std::string_view name, double v);               // 6
    TRequestBody& Currency(std::string_view name, double amount);       // 7
    TRequestBody& Boolean(std::string_view name, bool v);               // 5
    TRequestBody& Date(std::string_view name, std::int32_t dayNumber);  // 9
    TRequestBody& Time(std::string_view name, std::int32_t ms);         // 10
    TRequestBody& DateTime(std::string_view name, double ms);           // 11
    TRequestBody& TimeStamp(std::string_view name, const dbaccess::TSQLTimeStamp& ts);  // 36
    TRequestBody& FMTBcd(std::string_view name, std::string_view decimal);             // 37
    // UTF-8 text under code 1, 23, 24, 35, 38, 200 or 201.
    TRequestBody& Text(std::string_view name, std::string_view utf8, std::uint8_t code = dbaccess::ftString);
    TRequestBody& WideMemo(std::string_view name, std::string_view utf8);  // 39, UTF-16LE
    TRequestBody& Memo8(std::string_view name, std::string_view utf8);     // 16, 8-bit
    TRequestBody& Blob(std::string_view name, std::string_view bytes, std::uint8_t code = dbaccess::ftBlob);
    TRequestBody& Null(std::string_view name, std::uint8_t code);

    const std::string& Bytes() const noexcept { return bytes_; }

private:
    TRequestBody& Put(std::string_view name, std::uint8_t code, std::string_view value);

    std::string bytes_;
};

// A request body taken apart again (documents and tests check their examples with it).
struct TDecodedParam {
    std::string Name;
    std::uint8_t Code = 0;
    std::vector<std::optional<std::string>> Values;  // per batch row; none: null
};

struct TDecodedRequest {
    std::string Sql;
    std::optional<std::int32_t> ArraySize;  // batch form only
    std::vector<TDecodedParam> Params;
};

// Raises ECodecError for a body that breaks the layout.
TDecodedRequest DecodeRequest(std::string_view body, bool batch);
// The body again: the exact bytes for any body DecodeRequest accepts, except the filler bytes of
// null entries, which are written as zeros.
std::string EncodeRequest(const TDecodedRequest& request);

}  // namespace quillon::client
