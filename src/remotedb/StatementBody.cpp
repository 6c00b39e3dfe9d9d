/*
 * Turns the raw bytes of a statement request into its SQL text and its parameter values. The
 * constructor reads the SQL, then either decodes the single-form parameters at once or, for a
 * batch, notes where the values of each parameter start. TakeParams hands over the parameter list
 * and must come before ReadBatchRow, which fills that same list with one row per call. Framing
 * faults reach RefuseBody through the byte cursor, while DecodeValue picks the conversion for a
 * value by its type code and refuses contents it cannot convert.
 */
#include "remotedb/StatementBody.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "common/Coding.h"
#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "dbaccess/Values.h"
#include "protocol/ByteCursor.h"
#include "protocol/ParamRecord.h"
#include "text/Unicode.h"

// Names and UTF-8 texts are kept byte for byte as the client sent them, also when they are not
// valid UTF-8: they already are the UTF-8 strings the rest of the system holds, and the UTF-16
// conversion downstream takes stray bytes as Latin-1 instead of failing.

namespace quillon::remotedb {

using namespace quillon::dbaccess;

namespace {

using protocol::TByteCursor;
using protocol::TReadFault;

// Used for broken framing, where lengths or counts do not fit the body. A well-framed value with
// bad contents raises kInvalidValue or kUnknownType instead, so callers can tell the two apart by
// code.
[[noreturn]] void Malformed(const std::string& what) {
    throw Exception("Malformed statement body: " + what, "Exception", error_code::kMalformedBody);
}

// A Short fault with Count 4, Offset 10 and Left 2 reads "needs 4 bytes at offset 10 but only 2
// are left".
std::string Describe(const TReadFault& fault) {
    const std::string at = " at offset " + std::to_string(fault.Offset);
    switch (fault.Kind) {
        case TReadFault::TKind::Short:
            return "needs " + std::to_string(fault.Count) + " bytes" + at + " but only " + std::to_string(fault.Left) +
                   " are left";
        case TReadFault::TKind::NegativeLength:
            // The parentheses make a std::string before What is added, so the expression also
            // holds if What is a plain character pointer.
            return fault.What + (" " + std::to_string(fault.Value)) + at + " is negative";
        case TReadFault::TKind::LengthBeyondEnd:
            return fault.What + (" " + std::to_string(fault.Value)) + at + " exceeds the " +
                   std::to_string(fault.Left) + " bytes left";
        case TReadFault::TKind::NegativeArraySize:
            return "array size " + std::to_string(fault.Value) + " is negative";
        case TReadFault::TKind::EntriesBeyondEnd:
            return "parameter '" + std::string(fault.Name) + "' announces " + std::to_string(fault.Value) +
                   " values but only " + std::to_string(fault.Left) + " bytes are left";
    }
    return "unreadable";
}

// The fault handler given to every cursor here. It leaves by exception, so reading does not resume
// after a fault.
void RefuseBody(const TReadFault& fault) { Malformed(Describe(fault)); }

// Replaces the first "%s" only. The pattern must contain one, because replace throws
// std::out_of_range when find returns npos.
std::string Format(const char* pattern, const std::string& argument) {
    std::string text(pattern);
    text.replace(text.find("%s"), 2, argument);
    return text;
}

[[noreturn]] void InvalidTimeStamp(std::int64_t day, std::int64_t time) {
    throw Exception("'" + std::to_string(day) + "." + std::to_string(time) +
                    "' ist kein gültiger Zeitstempel", "Exception", error_code::kInvalidValue);
}

// Fixed-width little-endian fields of one value; the value must hold at least what is read.
class TValueBytes {
public:
    // Keeps a view and a reference, not copies, so both the bytes and the name must outlive this
    // object.
    TValueBytes(std::string_view bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    std::string_view All() const noexcept { return bytes_; }

    template <class T>
    T Read(std::size_t offset) const {
        // Checked before the pointer is formed. A value longer than its type needs is accepted and
        // the surplus is ignored.
        Need(offset + sizeof(T));
        const char* at = bytes_.data() + offset;
        if constexpr (std::is_same_v<T, double>) {
            return coding::DecodeDouble(at);
        } else if constexpr (std::is_same_v<T, float>) {
            // Decoding as an integer first settles the byte order; bit_cast then keeps the bit
            // pattern, where a plain cast would convert the number.
            return std::bit_cast<float>(coding::DecodeFixed<std::uint32_t>(at));
        } else {
            return coding::DecodeFixed<T>(at);
        }
    }

    void Need(std::size_t width) const {
        if (bytes_.size() < width)
            throw Exception("The value of parameter '" + name_ + "' has " + std::to_string(bytes_.size()) +
                            " bytes, its type needs " + std::to_string(width), "Exception", error_code::kInvalidValue);
    }

private:
    std::string_view bytes_;
    const std::string& name_;
};

// The amount × 10000 of a double, rounded half to even on the exact product: the mantissa is an
// integer, so the product is an integer times a power of two whose fraction bits are shifted out
// exactly. Amounts of 2^53 and more are far beyond the currency range.
TCurrency CurrencyFromDouble(double amount, const std::string& name) {
    if (!std::isfinite(amount))
        throw Exception("The currency amount of parameter '" + name + "' is not a number",
                        "Exception", error_code::kInvalidValue);
    int exponent = 0;
    // For 1.5 the fraction is 0.75 and the exponent 1, so the shift is 52. The mantissa 0.75 ×
    // 2^53 times 10000, shifted right by 52, gives 15000.
    const double fraction = std::frexp(std::fabs(amount), &exponent);
    const int shift = 53 - exponent;  // |amount| = mantissa × 2^-shift
    constexpr unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    // Starts out of range on purpose: a shift of zero or less, meaning a magnitude of 2^52 or
    // more, skips both branches below and is refused by the range check.
    unsigned __int128 scaled = limit + 1;
    // The product stays below 2^67, so a shift of 128 or more would round to zero anyway, and
    // shifting a 128-bit integer that far is undefined.
    if (amount == 0 || shift >= 128) {
        scaled = 0;
    } else if (shift > 0) {
        const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
        const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * 10000u;
        scaled = product >> shift;
        const unsigned __int128 rest = product - (scaled << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        // A tie goes to the even neighbour: 0.03125 gives 312.5 and becomes 312, while 0.09375
        // gives 937.5 and becomes 938.
        if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
    }
    const bool negative = amount < 0;
    // The negative side reaches one step further, as in any signed 64-bit integer: 2^63 is
    // accepted only with a minus sign.
    if (scaled > limit || (scaled == limit && !negative))
        throw Exception("The currency amount of parameter '" + name + "' is out of range",
                        "Exception", error_code::kInvalidValue);
    const auto magnitude = static_cast<std::uint64_t>(scaled);
    // Negating in unsigned arithmetic lets a magnitude of 2^63 become the smallest 64-bit value;
    // negating it as a signed number would overflow.
    return TCurrency{static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude)};
}

TBcd ReadBcdRecord(const TValueBytes& value) {
    // The full record width is checked up front because the memcpy below bypasses the check in
    // Read.
    value.Need(34);
    TBcd bcd;
    bcd.Precision = value.Read<std::uint8_t>(0);
    bcd.SignSpecialPlaces = value.Read<std::uint8_t>(1);
    std::memcpy(bcd.Fraction.data(), value.All().data() + 2, bcd.Fraction.size());
    return bcd;
}

TCurrency CurrencyFromBcd(const TBcd& bcd, const std::string& name) {
    // A precision of zero counts as the amount zero, whatever the scale byte says.
    if (bcd.Precision == 0) return {};
    // The scale may not exceed the precision, and 61 to 64 digits pass only with at least four
    // decimals.
    if (bcd.Precision < bcd.Scale() || bcd.Precision > 64 || (bcd.Precision > 60 && bcd.Scale() < 4))
        throw Exception("BCD-Überlauf", "Exception", error_code::kInvalidValue);
    // Every digit is checked before BcdToScaled does arithmetic with them.
    for (int i = 0; i < bcd.Precision; ++i)
        if (bcd.Digit(i) > 9)
            throw Exception("The decimal of parameter '" + name + "' holds a non-digit",
                            "Exception", error_code::kInvalidValue);
    // Four decimals match the currency unit of 1/10000, so 12.34 becomes 123400.
    const __int128 scaled = BcdToScaled(bcd, 4);
    if (scaled > std::numeric_limits<std::int64_t>::max() || scaled < std::numeric_limits<std::int64_t>::min())
        throw Exception("The decimal of parameter '" + name + "' is out of the currency range",
                        "Exception", error_code::kInvalidValue);
    return TCurrency{static_cast<std::int64_t>(scaled)};
}

TDateTime DateFromDayNumber(std::int32_t day) {
    // Day 1 is the earliest date accepted; the message shows the time part as 0.
    if (day < 1) InvalidTimeStamp(day, 0);
    return TDateTime{day * TDateTime::MsPerDay};
}

TDateTime TimeOfDay(std::int32_t ms) {
    // Valid times run from 0 to one millisecond before the next midnight. The result is a full
    // date-time on the fixed day Day18991230, so 3600000 is one o'clock on that day.
    if (ms < 0 || ms >= TDateTime::MsPerDay) InvalidTimeStamp(TDateTime::Day18991230, ms);
    return TDateTime{TDateTime::Day18991230 * TDateTime::MsPerDay + ms};
}

TDateTime DateTimeFromMs(double count, const std::string& name) {
    // 2^63 is the first double beyond the millisecond range; NaN fails the first comparison.
    if (!(count >= 0) || count >= 9223372036854775808.0)
        throw Exception("The date-time of parameter '" + name + "' is negative or out of range",
                        "Exception", error_code::kInvalidValue);
    const auto ms = static_cast<std::int64_t>(std::nearbyint(count));  // default mode: ties to even
    const TDateTime value{ms};
    // A count of 0 passes the check above but is refused here, which keeps the same lower limit as
    // DateFromDayNumber.
    if (value.DayNumber() < 1) InvalidTimeStamp(value.DayNumber(), value.TimeOfDay());
    return value;
}

TSQLTimeStamp ReadTimeStamp(const TValueBytes& value) {
    // Six two-byte fields and one four-byte field make 16 bytes. Checking the total first makes
    // the error name the whole width rather than that of the first field that does not fit.
    value.Need(16);
    TSQLTimeStamp ts;
    ts.Year = value.Read<std::int16_t>(0);
    ts.Month = value.Read<std::uint16_t>(2);
    ts.Day = value.Read<std::uint16_t>(4);
    ts.Hour = value.Read<std::uint16_t>(6);
    ts.Minute = value.Read<std::uint16_t>(8);
    ts.Second = value.Read<std::uint16_t>(10);
    ts.Fractions = value.Read<std::uint32_t>(12);
    return ts;
}

TSQLTimeStampOffset ReadTimeStampOffset(const TValueBytes& value) {
    // The 16 bytes of the plain time stamp plus two 16-bit offset fields. Without this check a
    // short value could be reported as needing only 16.
    value.Need(20);
    const TSQLTimeStamp ts = ReadTimeStamp(value);
    return TSQLTimeStampOffset{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions,
                               value.Read<std::int16_t>(16), value.Read<std::int16_t>(18)};
}

std::string Text8(std::string_view bytes) {
    // The text ends at the first NUL; without one, find returns npos and substr keeps everything.
    return text::Latin1ToUtf8(bytes.substr(0, bytes.find('\0')));
}

std::string TextUtf16LE(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Stepping by whole units drops an odd last byte: five bytes yield at most two units.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(coding::DecodeFixed<std::uint16_t>(bytes.data() + i));
        if (unit == 0) break;
        units.push_back(unit);
    }
    return text::Utf16ToUtf8(units);
}

Variant DecodeValue(std::uint8_t code, std::string_view bytes, const std::string& name) {
    const TValueBytes value(bytes, name);
    switch (code) {
        case protocol::kCodeMemoUtf8: case protocol::kCodeWideMemoUtf8:
        case ftString: case ftFixedChar: case ftGuid: case ftWideString: case ftFixedWideChar:
            // Taken whole, including any NUL bytes, unlike ftMemo and ftWideMemo below, which stop
            // at the first zero.
            return std::string(bytes);
        case ftBlob: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
        case ftTypedBinary: case ftOraBlob: case ftOraClob:
            return TBytes(bytes.begin(), bytes.end());
        // Integer types narrower than 32 bits are widened, so the variant holds the same kind of
        // integer for each of them.
        case ftSmallint: return std::int32_t{value.Read<std::int16_t>(0)};
        case ftInteger: case ftAutoInc: return value.Read<std::int32_t>(0);
        case ftWord: return std::int32_t{value.Read<std::uint16_t>(0)};
        // Any non-zero 16-bit value counts as true.
        case ftBoolean: return value.Read<std::uint16_t>(0) != 0;
        case ftFloat: return value.Read<double>(0);
        case ftCurrency: return CurrencyFromDouble(value.Read<double>(0), name);
        case ftBCD: return CurrencyFromBcd(ReadBcdRecord(value), name);
        case ftDate: return DateFromDayNumber(value.Read<std::int32_t>(0));
        case ftTime: return TimeOfDay(value.Read<std::int32_t>(0));
        case ftDateTime: return DateTimeFromMs(value.Read<double>(0), name);
        case ftMemo: return Text8(bytes);
        // The bytes sent for a cursor are not looked at.
        case ftCursor: return std::int32_t{0};
        case ftLargeint: return value.Read<std::int64_t>(0);
        case ftTimeStamp: return ReadTimeStamp(value);
        case ftFMTBcd: return ReadBcdRecord(value);
        case ftWideMemo: return TextUtf16LE(bytes);
        case ftLongWord: return value.Read<std::uint32_t>(0);
        case ftShortint: return std::int32_t{value.Read<std::int8_t>(0)};
        case ftByte: return std::int32_t{value.Read<std::uint8_t>(0)};
        case ftTimeStampOffset: return ReadTimeStampOffset(value);
        case ftSingle: return double{value.Read<float>(0)};
        case ftUnknown: throw Exception(Format("Typ für Feld '%s' ist unbekannt", name),
                                        "Exception", error_code::kUnknownType);
        default: throw Exception(Format("Der Typ von Feld '%s' wird nicht unterstützt", name),
                                 "Exception", error_code::kUnknownType);
    }
}

// Maps the protocol's two UTF-8 memo codes to ordinary memo types. Decoding must still use the raw
// code, since ftMemo would run UTF-8 bytes through the Latin-1 conversion.
TFieldType RecordedType(std::uint8_t code) {
    if (code == protocol::kCodeMemoUtf8) return ftMemo;
    if (code == protocol::kCodeWideMemoUtf8) return ftWideMemo;
    return static_cast<TFieldType>(code);
}

Variant ReadValue(TByteCursor& body, std::uint8_t code, const std::string& name) {
    const protocol::TValueEntry entry = protocol::ReadValueEntry(body);
    // A null entry skips decoding, so it is accepted even with a type code that DecodeValue
    // refuses.
    return entry.Null ? Variant() : DecodeValue(code, entry.Bytes, name);
}

// The single-form parameter section: every record up to the end, each with one value.
TDBParamList ReadSingleParams(TByteCursor& body) {
    TDBParamList params;
    while (!body.AtEnd()) {
        const protocol::TParamHead head = protocol::ReadParamHead(body);
        std::string name(head.Name);
        TDBParamValues values;
        // Must precede the move of the name below, because decoding errors quote it.
        values.push_back(ReadValue(body, head.Code, name));
        params.push_back(std::make_unique<TDBParam>(std::move(name), RecordedType(head.Code), std::move(values)));
    }
    return params;
}

}  // namespace

// A fault in the SQL part escapes from the constructor, whereas one in the parameters is kept for
// later.
TStatementBody::TStatementBody(std::string_view body, bool batch) : body_(body), batch_(batch) {
    TByteCursor reader(body, RefuseBody);
    // A body without any byte is a statement with an empty text (and, in the single form, no
    // parameters).
    if (!reader.AtEnd()) sql_ = std::string(protocol::ReadSql(reader));
    try {
        if (batch)
            IndexBatch(reader.Position());
        else
            params_ = ReadSingleParams(reader);
    } catch (...) {
        // Held until TakeParams, so the object is still built with its SQL text and the error
        // surfaces only when an operation asks for the parameters.
        paramsError_ = std::current_exception();
    }
}

// The array size, then every record up to the end. Only the framing of every value entry is
// checked here; the values are decoded row by row as the batch runs.
void TStatementBody::IndexBatch(std::size_t at) {
    // Runs over the whole body from the given position, so the positions stored below can later
    // start a cursor on the same bytes.
    TByteCursor body(body_, RefuseBody, at);
    const std::size_t rows = protocol::ReadArraySize(body);
    while (!body.AtEnd()) {
        const protocol::TParamHead head = protocol::ReadBatchParamHead(body, rows);
        // Values are grouped by parameter, not by row: with two parameters and three rows the body
        // holds a1 a2 a3, then b1 b2 b3. Each record therefore needs its own read position, here
        // that of its first value.
        batchRecords_.push_back({std::string(head.Name), head.Code, body.Position()});
        for (std::size_t i = 0; i < rows; ++i) protocol::ReadValueEntry(body);
    }
    // Set last, so a framing fault leaves the row count untouched. An announced size without any
    // record is ignored too.
    if (!batchRecords_.empty()) batchRows_ = rows;
}

TDBParamList TStatementBody::TakeParams() {
    if (paramsError_) std::rethrow_exception(paramsError_);
    // The list is moved out, so the single form can be taken only once.
    if (!batch_) return std::move(params_);
    TDBParamList records;
    records.reserve(batchRecords_.size());
    for (const auto& record : batchRecords_)
        records.push_back(std::make_unique<TDBParam>(record.Name, RecordedType(record.Code)));
    // These parameters carry name and type but no value yet; ReadBatchRow supplies the values.
    return records;
}

// Each call consumes one value per record, so call it in row order and at most once for each
// announced row; a further call would read past the record's own values.
void TStatementBody::ReadBatchRow(TDBParamList& row) {
    for (std::size_t i = 0; i < batchRecords_.size() && i < row.size(); ++i) {
        TBatchRecord& record = batchRecords_[i];
        TByteCursor body(body_, RefuseBody, record.Next);
        // Only the value is replaced. The parameter objects stay in place, so the pointers
        // TRemoteStatement gave the driver with the first row remain valid for later rows.
        row[i]->SetParamValue(ReadValue(body, record.Code, record.Name));
        // Advanced only after the value has been decoded, so a value that fails leaves its
        // record's position unchanged.
        record.Next = body.Position();
    }
}

}  // namespace quillon::remotedb
