/*
 * Builds request bodies and reads them back, leaving the record layout to the protocol functions.
 * A typed setter turns its value into wire bytes, and Put adds the parameter head and then the
 * value entry to one growing byte string. DecodeRequest walks a body with a cursor that reports
 * faults through RefuseRequest, which words them as ECodecError. EncodeRequest does the reverse
 * with the same builder. The SQL must come first, then the array size of a batch, then the
 * parameters in turn.
 */
#include "client/RequestBody.h"

#include <algorithm>
#include <bit>

#include "common/Coding.h"
#include "text/Unicode.h"

namespace quillon::client {

using namespace quillon::dbaccess;

namespace {

template <class T>
std::string LittleEndian(T v) {
    std::string bytes;
    coding::PutFixed(bytes, v);
    return bytes;
}

}  // namespace

namespace wire {

std::string Int8(std::int8_t v) { return LittleEndian(v); }
std::string UInt8(std::uint8_t v) { return LittleEndian(v); }
std::string Int16(std::int16_t v) { return LittleEndian(v); }
std::string UInt16(std::uint16_t v) { return LittleEndian(v); }
std::string Int32(std::int32_t v) { return LittleEndian(v); }
std::string UInt32(std::uint32_t v) { return LittleEndian(v); }
std::string Int64(std::int64_t v) { return LittleEndian(v); }
std::string Double(double v) {
    std::string bytes;
    coding::PutDouble(bytes, v);
    return bytes;
}
// Sends the float's bit pattern as an integer: 1.0f goes out as 0x3F800000.
std::string Single(float v) { return LittleEndian(std::bit_cast<std::uint32_t>(v)); }
// The type is named because v ? 1 : 0 is an int, and T decides the width written.
std::string Boolean(bool v) { return LittleEndian<std::uint16_t>(v ? 1 : 0); }

std::string TimeStamp(const TSQLTimeStamp& ts) {
    return LittleEndian(ts.Year) + LittleEndian(ts.Month) + LittleEndian(ts.Day) + LittleEndian(ts.Hour) +
           LittleEndian(ts.Minute) + LittleEndian(ts.Second) + LittleEndian(ts.Fractions);
}

// The first part is byte for byte what TimeStamp gives; the zone's hour and minute follow it.
std::string TimeStampOffset(const TSQLTimeStampOffset& ts) {
    const TSQLTimeStamp plain{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions};
    return TimeStamp(plain) + LittleEndian(ts.TimeZoneHour) + LittleEndian(ts.TimeZoneMinute);
}

std::string BcdRecord(const TBcd& bcd) {
    std::string bytes{static_cast<char>(bcd.Precision), static_cast<char>(bcd.SignSpecialPlaces)};
    bytes.append(reinterpret_cast<const char*>(bcd.Fraction.data()), bcd.Fraction.size());
    return bytes;
}

// A leading sign is taken off, then the digits are packed two to a byte, the first one high.
// "129.90" gives Precision 5, a scale of 2 and Fraction bytes 12 99 00 in hex; ".5" and "5." are
// accepted with scales 1 and 0.
TBcd BcdValue(std::string_view decimal) {
    TBcd bcd;
    bool negative = false;
    if (!decimal.empty() && (decimal[0] == '-' || decimal[0] == '+')) {
        negative = decimal[0] == '-';
        decimal.remove_prefix(1);
    }
    int digits = 0, scale = 0;
    bool afterPoint = false;
    for (char c : decimal) {
        if (c == '.' && !afterPoint) {
            afterPoint = true;
            continue;
        }
        // Refuses a second point, a sign further in, spaces and a 65th digit, for which Fraction
        // has no room.
        if (c < '0' || c > '9' || digits == 64) throw ECodecError("not a decimal of up to 64 digits");
        const auto digit = static_cast<std::uint8_t>(c - '0');
        // Or-ing sets one half of a byte and keeps the other, so Fraction has to start as zeros.
        bcd.Fraction[static_cast<std::size_t>(digits / 2)] |= digits % 2 == 0 ? digit << 4 : digit;
        ++digits;
        if (afterPoint) ++scale;
    }
    if (digits == 0) throw ECodecError("not a decimal of up to 64 digits");
    bcd.Precision = static_cast<std::uint8_t>(digits);
    // The low bits hold the count of digits after the point, at most 64, and 0x80 marks a minus:
    // "-1.25" gives 0x82.
    bcd.SignSpecialPlaces = static_cast<std::uint8_t>(scale | (negative ? 0x80 : 0));
    return bcd;
}

std::string Bcd(std::string_view decimal) { return BcdRecord(BcdValue(decimal)); }

std::string Utf16LE(std::string_view utf8) { return text::Utf8ToUtf16LEBytes(utf8); }
std::string Latin1(std::string_view utf8) { return text::Utf8ToLatin1(utf8); }

// The time 01:02:03.004 adds 3723004 to the milliseconds of the days before it. 60LL keeps that
// part in 64 bits; a double holds the sum exactly up to 2^53.
double DateTimeMs(int year, int month, int day, int hour, int minute, int second, int ms) {
    const std::int64_t count = DayNumberFromDate(year, month, day) * TDateTime::MsPerDay +
                               ((hour * 60LL + minute) * 60 + second) * 1000 + ms;
    return static_cast<double>(count);
}

}  // namespace wire

TRequestBody TRequestBody::Single(std::string_view sql) {
    TRequestBody body;
    if (!protocol::PutSql(body.bytes_, sql)) RefuseOversized(sql.size());
    return body;
}

TRequestBody TRequestBody::Batch(std::string_view sql, std::int32_t arraySize) {
    TRequestBody body = Single(sql);
    protocol::PutArraySize(body.bytes_, arraySize);
    return body;
}

// Call Value or NullValue right after it, once per row, as decoding takes the next bytes for value
// entries.
TRequestBody& TRequestBody::Record(std::string_view name, std::uint8_t code) {
    if (!protocol::PutParamHead(bytes_, name, code)) RefuseOversized(name.size());
    return *this;
}

TRequestBody& TRequestBody::Value(std::string_view bytes) {
    if (!protocol::PutValueEntry(bytes_, bytes)) RefuseOversized(bytes.size());
    return *this;
}

// The filler has no meaning to the reader: DecodeRequest looks at the null flag and ignores the
// bytes. A negative count is taken as zero.
TRequestBody& TRequestBody::NullValue(std::int32_t fillerBytes) {
    const std::string filler(static_cast<std::size_t>(std::max(fillerBytes, 0)), '\x5A');
    if (!protocol::PutNullEntry(bytes_, filler)) RefuseOversized(filler.size());
    return *this;
}

TRequestBody& TRequestBody::Raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
}

// Fits a single request, as it writes exactly one value; a batch calls Record and then adds one
// entry per row.
TRequestBody& TRequestBody::Put(std::string_view name, std::uint8_t code, std::string_view value) {
    return Record(name, code).Value(value);
}

TRequestBody& TRequestBody::Integer(std::string_view name, std::int32_t v) { return Put(name, ftInteger, wire::Int32(v)); }
TRequestBody& TRequestBody::Largeint(std::string_view name, std::int64_t v) { return Put(name, ftLargeint, wire::Int64(v)); }
TRequestBody& TRequestBody::Float(std::string_view name, double v) { return Put(name, ftFloat, wire::Double(v)); }
TRequestBody& TRequestBody::Currency(std::string_view name, double amount) { return Put(name, ftCurrency, wire::Double(amount)); }
TRequestBody& TRequestBody::Boolean(std::string_view name, bool v) { return Put(name, ftBoolean, wire::Boolean(v)); }
TRequestBody& TRequestBody::Date(std::string_view name, std::int32_t dayNumber) { return Put(name, ftDate, wire::Int32(dayNumber)); }
TRequestBody& TRequestBody::Time(std::string_view name, std::int32_t ms) { return Put(name, ftTime, wire::Int32(ms)); }
TRequestBody& TRequestBody::DateTime(std::string_view name, double ms) { return Put(name, ftDateTime, wire::Double(ms)); }
TRequestBody& TRequestBody::TimeStamp(std::string_view name, const TSQLTimeStamp& ts) { return Put(name, ftTimeStamp, wire::TimeStamp(ts)); }
TRequestBody& TRequestBody::FMTBcd(std::string_view name, std::string_view decimal) { return Put(name, ftFMTBcd, wire::Bcd(decimal)); }
TRequestBody& TRequestBody::Text(std::string_view name, std::string_view utf8, std::uint8_t code) { return Put(name, code, utf8); }
TRequestBody& TRequestBody::WideMemo(std::string_view name, std::string_view utf8) { return Put(name, ftWideMemo, wire::Utf16LE(utf8)); }
TRequestBody& TRequestBody::Memo8(std::string_view name, std::string_view utf8) { return Put(name, ftMemo, wire::Latin1(utf8)); }
TRequestBody& TRequestBody::Blob(std::string_view name, std::string_view bytes, std::uint8_t code) { return Put(name, code, bytes); }
TRequestBody& TRequestBody::Null(std::string_view name, std::uint8_t code) { return Record(name, code).NullValue(); }

namespace {

using protocol::TReadFault;

// Every path throws, as noreturn demands; kinds without a text of their own leave the switch for
// the last throw.
[[noreturn]] void RefuseRequest(const TReadFault& fault) {
    const std::string at = " at offset ";
    switch (fault.Kind) {
        case TReadFault::TKind::NegativeLength:
            throw ECodecError("negative length" + at + std::to_string(fault.Offset));
        case TReadFault::TKind::NegativeArraySize:
            throw ECodecError("negative array size");
        case TReadFault::TKind::LengthBeyondEnd:  // the bytes after the length
            // The fault's offset is that of the length itself, so one at 10 is reported as 14,
            // where the cut bytes begin.
            throw ECodecError("request ends inside a record" + at +
                              std::to_string(fault.Offset + sizeof(std::int32_t)));
        case TReadFault::TKind::Short:
        case TReadFault::TKind::EntriesBeyondEnd:
            break;
    }
    throw ECodecError("request ends inside a record" + at + std::to_string(fault.Offset));
}

}  // namespace

TDecodedRequest DecodeRequest(std::string_view body, bool batch) {
    protocol::TByteCursor cursor(body, RefuseRequest);
    TDecodedRequest request;
    if (cursor.AtEnd()) return request;
    request.Sql = protocol::ReadSql(cursor);
    std::size_t rows = 1;
    if (batch) {
        rows = protocol::ReadArraySize(cursor);
        // Left unset for a single request; EncodeRequest tells the two forms apart by it.
        request.ArraySize = static_cast<std::int32_t>(rows);
    }
    while (!cursor.AtEnd()) {
        const protocol::TParamHead head =
            batch ? protocol::ReadBatchParamHead(cursor, rows) : protocol::ReadParamHead(cursor);
        // The name and, below, the values are copied into strings that outlive body.
        TDecodedParam param{std::string(head.Name), head.Code, {}};
        param.Values.reserve(rows);
        // With an array size of 0 a parameter has a head and no entries.
        for (std::size_t row = 0; row < rows; ++row) {
            const protocol::TValueEntry entry = protocol::ReadValueEntry(cursor);
            if (entry.Null) param.Values.emplace_back(std::nullopt);
            else param.Values.emplace_back(std::string(entry.Bytes));
        }
        request.Params.push_back(std::move(param));
    }
    return request;
}

// Writes back the form that was decoded. The entries come from each parameter's own list, so its
// length must equal ArraySize, or 1 without it.
std::string EncodeRequest(const TDecodedRequest& request) {
    TRequestBody body = request.ArraySize ? TRequestBody::Batch(request.Sql, *request.ArraySize)
                                          : TRequestBody::Single(request.Sql);
    for (const auto& param : request.Params) {
        body.Record(param.Name, param.Code);
        for (const auto& value : param.Values) {
            if (value) body.Value(*value);
            else body.NullValue();
        }
    }
    return body.Bytes();
}

}  // namespace quillon::client
