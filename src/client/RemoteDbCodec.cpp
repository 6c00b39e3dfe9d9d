/*
 * Translates between C++ values and the byte layout of requests and responses, in both directions.
 * TRequestBody builds a request by appending records, with the wire functions supplying the value
 * bytes; DecodeRequest and EncodeRequest convert whole requests. On the answer side,
 * TResponseReader pulls bytes from a source through one sliding buffer and yields field
 * descriptions, then rows, until the data ends or an error record appears. That error is kept in
 * the reader and stops further fields and rows, so callers check Error() after reading. Input that
 * ends inside a record raises TCodecError.
 */
#include "client/RemoteDbCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/Coding.h"
#include "dbaccess/Unicode.h"

namespace quillon::client {

using namespace quillon::dbaccess;

// LittleEndian and FromLittleEndian copy memory as it lies, which matches the wire only on such a
// machine.
static_assert(std::endian::native == std::endian::little, "the wire formats are little-endian");

namespace {

// The least room offered to the source per read, so small fields do not each cost a read.
constexpr std::size_t kReadBlock = 65536;
constexpr std::size_t kKeptBuffer = 1 << 20;

template <class T>
std::string LittleEndian(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::string bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &v, sizeof(T));
    return bytes;
}

// Bytes beyond the value are ignored; only too few raise. memcpy is needed because the offset may
// not be aligned for T.
template <class T>
T FromLittleEndian(const std::string& bytes, std::size_t offset = 0) {
    if (bytes.size() < offset + sizeof(T))
        throw TCodecError("value of " + std::to_string(bytes.size()) + " bytes is too short for " +
                          std::to_string(offset + sizeof(T)));
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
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
std::string Double(double v) { return LittleEndian(v); }
std::string Single(float v) { return LittleEndian(v); }
// Two bytes on the wire: true is 01 00, false 00 00.
std::string Boolean(bool v) { return LittleEndian<std::uint16_t>(v ? 1 : 0); }

// Each part is written at the width of its field type, so changing a type in TSQLTimeStamp shifts
// what follows and breaks the offsets in AsTimeStamp.
std::string TimeStamp(const TSQLTimeStamp& ts) {
    return LittleEndian(ts.Year) + LittleEndian(ts.Month) + LittleEndian(ts.Day) + LittleEndian(ts.Hour) +
           LittleEndian(ts.Minute) + LittleEndian(ts.Second) + LittleEndian(ts.Fractions);
}

std::string TimeStampOffset(const TSQLTimeStampOffset& ts) {
    const TSQLTimeStamp plain{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions};
    return TimeStamp(plain) + LittleEndian(ts.TimeZoneHour) + LittleEndian(ts.TimeZoneMinute);
}

std::string BcdRecord(const TBcd& bcd) {
    std::string bytes{static_cast<char>(bcd.Precision), static_cast<char>(bcd.SignSpecialPlaces)};
    bytes.append(reinterpret_cast<const char*>(bcd.Fraction.data()), bcd.Fraction.size());
    return bytes;
}

// Packs two digits per byte, the first in the high half. "-123.4500" has 7 digits, 4 of them after
// the point: Precision 7, SignSpecialPlaces 0x84, and Fraction starting with 12 34 50 00 in hex.
// Leading and trailing zeros count as digits, so the scale survives as written.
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
        // A second point ends up here too, as it sorts below '0'. The 64-digit limit also keeps
        // the Fraction index below 32.
        if (c < '0' || c > '9' || digits == 64) throw TCodecError("not a decimal of up to 64 digits");
        const auto digit = static_cast<std::uint8_t>(c - '0');
        bcd.Fraction[static_cast<std::size_t>(digits / 2)] |= digits % 2 == 0 ? digit << 4 : digit;
        ++digits;
        if (afterPoint) ++scale;
    }
    // Catches "", "-" and ".", which pass the loop without a digit.
    if (digits == 0) throw TCodecError("not a decimal of up to 64 digits");
    bcd.Precision = static_cast<std::uint8_t>(digits);
    // The scale is at most 64 (0x40), so it never reaches the sign bit 0x80.
    bcd.SignSpecialPlaces = static_cast<std::uint8_t>(scale | (negative ? 0x80 : 0));
    return bcd;
}

std::string Bcd(std::string_view decimal) { return BcdRecord(BcdValue(decimal)); }

std::string Utf16LE(std::string_view utf8) { return Utf8ToUtf16LEBytes(utf8); }
std::string Latin1(std::string_view utf8) { return Utf8ToLatin1(utf8); }

double DateTimeMs(int year, int month, int day, int hour, int minute, int second, int ms) {
    // Summed as an integer and converted to double once, so no rounding builds up between the
    // parts.
    const std::int64_t count = DayNumberFromDate(year, month, day) * TDateTime::MsPerDay +
                               ((hour * 60LL + minute) * 60 + second) * 1000 + ms;
    return static_cast<double>(count);
}

}  // namespace wire

TRequestBody TRequestBody::Single(std::string_view sql) {
    TRequestBody body;
    body.PutLengthPrefixed(sql);
    return body;
}

// The row count sits between the SQL and the first parameter, so it must be known here, before any
// Record.
TRequestBody TRequestBody::Batch(std::string_view sql, std::int32_t arraySize) {
    TRequestBody body = Single(sql);
    body.PutInt32(arraySize);
    return body;
}

// Starts one parameter; its value entries must follow at once, one for a single request or one per
// row of a batch. Integer("id", 7) becomes 02 00 00 00, 'i' 'd', the code byte, then 00, 04 00 00
// 00 and 07 00 00 00: 16 bytes.
TRequestBody& TRequestBody::Record(std::string_view name, std::uint8_t code) {
    PutLengthPrefixed(name);
    bytes_.push_back(static_cast<char>(code));
    return *this;
}

TRequestBody& TRequestBody::Value(std::string_view bytes) {
    bytes_.push_back('\0');
    PutLengthPrefixed(bytes);
    return *this;
}

// A null still carries a length and that many filler bytes, which DecodeRequest reads and drops. A
// negative count is written as it is, with no filler behind it.
TRequestBody& TRequestBody::NullValue(std::int32_t fillerBytes) {
    bytes_.push_back('\1');
    PutInt32(fillerBytes);
    bytes_.append(static_cast<std::size_t>(std::max(fillerBytes, 0)), '\x5A');
    return *this;
}

TRequestBody& TRequestBody::Raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
}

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

void TRequestBody::PutInt32(std::int32_t v) { bytes_ += wire::Int32(v); }

void TRequestBody::PutLengthPrefixed(std::string_view bytes) {
    // Checked before the cast, since a larger size would no longer fit the signed 32-bit length.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw TCodecError("field of " + std::to_string(bytes.size()) + " bytes is too large");
    PutInt32(static_cast<std::int32_t>(bytes.size()));
    bytes_.append(bytes);
}

std::int16_t TWireValue::AsInt16() const { return FromLittleEndian<std::int16_t>(Bytes); }
std::int32_t TWireValue::AsInt32() const { return FromLittleEndian<std::int32_t>(Bytes); }
std::int64_t TWireValue::AsInt64() const { return FromLittleEndian<std::int64_t>(Bytes); }
double TWireValue::AsDouble() const { return FromLittleEndian<double>(Bytes); }

TBcd TWireValue::AsBcd() const {
    // One byte of precision, one of sign and scale, then 32 bytes for 64 digits; the copy below
    // relies on this exact size.
    if (Bytes.size() != 34) throw TCodecError("a decimal record has 34 bytes, not " + std::to_string(Bytes.size()));
    TBcd bcd;
    bcd.Precision = static_cast<std::uint8_t>(Bytes[0]);
    bcd.SignSpecialPlaces = static_cast<std::uint8_t>(Bytes[1]);
    std::memcpy(bcd.Fraction.data(), Bytes.data() + 2, bcd.Fraction.size());
    return bcd;
}

std::string TWireValue::AsBcdText() const { return BcdToString(AsBcd()); }

// Reads two-byte units up to the first zero unit or the end; an odd last byte is left out.
std::string TWireValue::AsUtf16Text() const {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < Bytes.size(); i += 2) {
        const auto unit = FromLittleEndian<char16_t>(Bytes, i);
        if (unit == 0) break;
        units.push_back(unit);
    }
    return Utf16ToUtf8(units);
}

std::string TWireValue::AsText8() const {
    const std::string_view bytes(Bytes);
    return Latin1ToUtf8(bytes.substr(0, bytes.find('\0')));
}

TSQLTimeStamp TWireValue::AsTimeStamp() const {
    return TSQLTimeStamp{FromLittleEndian<std::int16_t>(Bytes, 0),   FromLittleEndian<std::uint16_t>(Bytes, 2),
                         FromLittleEndian<std::uint16_t>(Bytes, 4),  FromLittleEndian<std::uint16_t>(Bytes, 6),
                         FromLittleEndian<std::uint16_t>(Bytes, 8),  FromLittleEndian<std::uint16_t>(Bytes, 10),
                         FromLittleEndian<std::uint32_t>(Bytes, 12)};
}

// memory_ must be declared before source_ in the class, because members are initialised in
// declaration order and source_ refers to what memory_ owns.
TResponseReader::TResponseReader(std::string_view body)
    : memory_(std::make_unique<TMemorySource>(body)), source_(*memory_) {}

// Makes count unread bytes available from pos_ on, and returns false if the source ends first.
// Compacting or growing buffer_ ends the life of the views Take gave out earlier, so callers copy
// or decode them before the next read.
bool TResponseReader::Buffer(std::size_t count) {
    if (buffer_.size() - pos_ >= count) return true;
    // What was read goes; a large value's room is not kept for the rest of the answer.
    buffer_.erase(0, pos_);
    // Keeps consumed_ + pos_ equal to the offset in the whole answer, which Take reports when the
    // data runs out.
    consumed_ += pos_;
    pos_ = 0;
    if (buffer_.capacity() > kKeptBuffer && count < kKeptBuffer) buffer_.shrink_to_fit();
    while (buffer_.size() < count) {
        const std::size_t at = buffer_.size();
        // Asks for a whole block even when few bytes are missing: with 10 bytes left and 100
        // wanted, the buffer grows to 65546 and is then cut back to what arrived.
        buffer_.resize(at + std::max(count - at, kReadBlock));
        const std::size_t got = source_.Read(buffer_.data() + at, buffer_.size() - at);
        buffer_.resize(at + got);
        if (got == 0) return false;
    }
    return true;
}

bool TResponseReader::AtEnd() { return !Buffer(1); }

std::string_view TResponseReader::Take(std::size_t count) {
    if (!Buffer(count))
        throw TCodecError("response ends inside a record at offset " + std::to_string(consumed_ + pos_));
    const std::string_view bytes = std::string_view(buffer_).substr(pos_, count);
    pos_ += count;
    return bytes;
}

std::int32_t TResponseReader::ReadInt32() { return coding::DecodeFixed<std::int32_t>(Take(4).data()); }

// Field names and row values start with a length, and the marker in its place opens an error
// record. Returns false in that case, with the text stored in error_; length then holds the marker
// and is no size.
bool TResponseReader::ReadLength(std::int32_t& length) {
    length = ReadInt32();
    if (length != ErrorRecordMarker) return true;
    const std::int32_t textLength = ReadInt32();
    if (textLength < 0) throw TCodecError("negative error text length");
    error_ = std::string(Take(static_cast<std::size_t>(textLength)));
    return false;
}

std::vector<TFieldDesc> TResponseReader::ReadFieldDescs(bool untilSeparator) {
    std::vector<TFieldDesc> fields;
    while (!error_) {
        // With a separator expected, the end of the data is no valid stop: ReadLength then raises,
        // so a cut answer is noticed.
        if (AtEnd() && !untilSeparator) break;
        std::int32_t nameLength = 0;
        if (!ReadLength(nameLength)) break;
        if (untilSeparator && nameLength == FieldsDataSeparator) {
            separator_ = true;
            break;
        }
        if (nameLength < 0) throw TCodecError("negative field name length " + std::to_string(nameLength));
        TFieldDesc field;
        field.Name = std::string(Take(static_cast<std::size_t>(nameLength)));
        field.DataType = static_cast<std::uint8_t>(Take(1)[0]);
        field.Precision = ReadInt32();
        field.Size = ReadInt32();
        field.Required = Take(1)[0] != 0;
        fields.push_back(std::move(field));
    }
    return fields;
}

bool TResponseReader::ReadRow(std::size_t fieldCount, TWireRow& row) {
    row.clear();
    if (error_ || AtEnd()) return false;
    // Without fields a row would consume no bytes, and the loop in ReadRows would never end; only
    // an error record may come here.
    if (fieldCount == 0) {
        std::int32_t length = 0;
        if (ReadLength(length)) throw TCodecError("row data for a result without fields");
        return false;
    }
    for (std::size_t i = 0; i < fieldCount; ++i) {
        std::int32_t length = 0;
        // An error record can interrupt a row; the values read so far are dropped, so a caller
        // never gets a partial row.
        if (!ReadLength(length)) {
            row.clear();
            return false;
        }
        TWireValue value;
        if (length > 0) value.Bytes = std::string(Take(static_cast<std::size_t>(length)));
        row.push_back(std::move(value));
    }
    return true;
}

namespace {

void ReadRows(TResponseReader& reader, TDecodedResponse& response, std::size_t fieldCount) {
    // Reused after each move, which works because ReadRow clears it first.
    TWireRow row;
    while (reader.ReadRow(fieldCount, row)) response.Rows.push_back(std::move(row));
    response.Error = reader.Error();
}

}  // namespace

TDecodedResponse DecodeFields(std::string_view body) {
    TResponseReader reader(body);
    TDecodedResponse response;
    response.Fields = reader.ReadFieldDescs(false);
    response.Error = reader.Error();
    return response;
}

TDecodedResponse DecodeData(std::string_view body, std::size_t fieldCount) {
    TResponseReader reader(body);
    TDecodedResponse response;
    ReadRows(reader, response, fieldCount);
    return response;
}

// An error before the separator leaves Separator false and skips the rows, while the field
// descriptions read so far are kept.
TDecodedResponse DecodeFieldsData(std::string_view body) {
    TResponseReader reader(body);
    TDecodedResponse response;
    response.Fields = reader.ReadFieldDescs(true);
    response.Separator = reader.SeparatorSeen();
    if (!reader.Error()) ReadRows(reader, response, response.Fields.size());
    response.Error = reader.Error();
    return response;
}

namespace {

// Length-prefixed byte strings and fixed fields of a request body, refusing anything that runs
// past its end.
class TRequestCursor {
public:
    explicit TRequestCursor(std::string_view body) noexcept : body_(body) {}
    bool AtEnd() const noexcept { return pos_ == body_.size(); }
    std::string_view Take(std::size_t count) {
        // pos_ never exceeds the size, so the subtraction cannot wrap, as pos_ + count might.
        if (count > body_.size() - pos_)
            throw TCodecError("request ends inside a record at offset " + std::to_string(pos_));
        const auto bytes = body_.substr(pos_, count);
        pos_ += count;
        return bytes;
    }
    std::int32_t Int32() { return coding::DecodeFixed<std::int32_t>(Take(4).data()); }
    std::string LengthPrefixed() {
        const std::int32_t length = Int32();
        if (length < 0) throw TCodecError("negative length at offset " + std::to_string(pos_ - 4));
        return std::string(Take(static_cast<std::size_t>(length)));
    }

private:
    std::string_view body_;
    std::size_t pos_ = 0;
};

}  // namespace

TDecodedRequest DecodeRequest(std::string_view body, bool batch) {
    TRequestCursor cursor(body);
    TDecodedRequest request;
    if (cursor.AtEnd()) return request;
    request.Sql = cursor.LengthPrefixed();
    if (batch) request.ArraySize = cursor.Int32();
    const std::int32_t rows = request.ArraySize.value_or(1);
    if (rows < 0) throw TCodecError("negative array size");
    while (!cursor.AtEnd()) {
        TDecodedParam param;
        param.Name = cursor.LengthPrefixed();
        param.Code = static_cast<std::uint8_t>(cursor.Take(1)[0]);
        for (std::int32_t row = 0; row < rows; ++row) {
            const bool null = cursor.Take(1)[0] != 0;
            // Read for a null as well, to step over its filler bytes.
            std::string bytes = cursor.LengthPrefixed();
            if (null) param.Values.emplace_back(std::nullopt);
            else param.Values.emplace_back(std::move(bytes));
        }
        request.Params.push_back(std::move(param));
    }
    return request;
}

// Each parameter must hold as many values as the array size (one without it), since DecodeRequest
// counts on that number to find the next parameter. Decoding drops the filler bytes of nulls, so
// they are not restored here.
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

// Same order as ReadFieldDescs reads: name length, name, type, precision, size, required flag. A
// change to one must be made in both.
std::string EncodeFieldDescs(const std::vector<TFieldDesc>& fields) {
    std::string bytes;
    for (const auto& field : fields) {
        coding::PutFixed<std::int32_t>(bytes, static_cast<std::int32_t>(field.Name.size()));
        bytes += field.Name;
        bytes += static_cast<char>(field.DataType);
        coding::PutFixed(bytes, field.Precision);
        coding::PutFixed(bytes, field.Size);
        bytes += static_cast<char>(field.Required ? 1 : 0);
    }
    return bytes;
}

std::string EncodeRow(const TWireRow& row) {
    std::string bytes;
    for (const auto& value : row) {
        coding::PutFixed<std::int32_t>(bytes, static_cast<std::int32_t>(value.Bytes.size()));
        bytes += value.Bytes;
    }
    return bytes;
}

std::string EncodeErrorRecord(std::string_view text) {
    std::string bytes;
    coding::PutFixed(bytes, ErrorRecordMarker);
    coding::PutFixed<std::int32_t>(bytes, static_cast<std::int32_t>(text.size()));
    bytes += text;
    return bytes;
}

// The error goes last because the reader stops at its marker, and rows behind it would be lost.
std::string EncodeResponse(const TDecodedResponse& response) {
    std::string bytes = EncodeFieldDescs(response.Fields);
    if (response.Separator) coding::PutFixed(bytes, FieldsDataSeparator);
    for (const auto& row : response.Rows) bytes += EncodeRow(row);
    if (response.Error) bytes += EncodeErrorRecord(*response.Error);
    return bytes;
}

}  // namespace quillon::client
