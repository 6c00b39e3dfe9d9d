/*
 * Reads the raw bytes of one result value according to the data type of its field. Kind sorts the
 * types into groups, Text prints them, and the As methods convert them or throw when the type does
 * not fit. Fixed guards the fixed-width reads made here against values that are too short, and the
 * dates and times go on to the TemporalText functions. A type added to one switch needs a look at
 * the others, since their defaults differ.
 */
#include "client/Value.h"

#include <bit>
#include <charconv>

#include "client/ClientError.h"
#include "client/TemporalText.h"
#include "common/Coding.h"
#include "dbaccess/FieldType.h"

namespace quillon::client {

using namespace quillon::dbaccess;

namespace {

// to_chars without a precision gives the shortest text that reads back to the same T. T matters: a
// float 0.1 prints as 0.1, but widened to double first it would print as 0.10000000149011612.
template <class T>
std::string ShortestText(T v) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, v);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

std::string Hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "\\x";
    // The bytes are taken as unsigned char, since a negative char would index before the digits.
    // 0xaf gives 10 and 15, so "af".
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// A fixed-width field of a value; a value too short for its type is a broken answer.
template <class T>
T Fixed(const TWireValue& wire, std::size_t offset = 0) {
    if (wire.Bytes.size() < offset + sizeof(T))
        throw ECodecError("a value of " + std::to_string(wire.Bytes.size()) + " bytes is too short for its type");
    return coding::DecodeFixed<T>(wire.Bytes.data() + offset);
}

}  // namespace

TValue::TKind TValue::Kind() const noexcept {
    // Null comes before the type, so a null integer is of kind Null, and AsDouble and AsBoolean
    // refuse it through their kind checks.
    if (IsNull()) return TKind::Null;
    switch (field_.DataType) {
        case ftSmallint: case ftInteger: case ftAutoInc: case ftWord: case ftLargeint:
        case ftLongWord: case ftShortint: case ftByte:
            return TKind::Integer;
        case ftBCD: case ftFMTBcd: return TKind::Decimal;
        case ftFloat: case ftCurrency: case ftExtended: case ftSingle: return TKind::Float;
        case ftBoolean: return TKind::Boolean;
        case ftDate: case ftTime: case ftDateTime: case ftTimeStamp: case ftTimeStampOffset:
            return TKind::Temporal;
        case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle:
        case ftTypedBinary: case ftOraBlob:
            return TKind::Binary;
        // Types not listed above count as text, which matches the last default in Text().
        default: return TKind::Text;
    }
}

std::string TValue::Text() const {
    if (IsNull()) return {};
    switch (field_.DataType) {
        case ftSmallint: return std::to_string(Fixed<std::int16_t>(wire_));
        case ftInteger: case ftAutoInc: return std::to_string(Fixed<std::int32_t>(wire_));
        case ftWord: return std::to_string(Fixed<std::uint16_t>(wire_));
        case ftLargeint: return std::to_string(Fixed<std::int64_t>(wire_));
        case ftLongWord: return std::to_string(Fixed<std::uint32_t>(wire_));
        case ftShortint: return std::to_string(Fixed<std::int8_t>(wire_));
        case ftByte: return std::to_string(Fixed<std::uint8_t>(wire_));
        case ftBoolean: return Fixed<std::uint16_t>(wire_) != 0 ? "true" : "false";
        case ftFloat: case ftCurrency: case ftExtended: return ShortestText(wire_.AsDouble());
        case ftSingle: return ShortestText(std::bit_cast<float>(Fixed<std::uint32_t>(wire_)));
        case ftBCD: case ftFMTBcd: return wire_.AsBcdText();
        case ftDate: return DateText(wire_.AsInt32());
        case ftTime: return TimeText(wire_.AsInt32());
        case ftDateTime: return DateTimeText(wire_.AsDouble());
        case ftTimeStamp: return TimeStampText(wire_.AsTimeStamp());
        case ftTimeStampOffset:
            // The offset is two signed 16-bit numbers at bytes 16 and 18, so the value needs at
            // least 20 bytes.
            return TimeStampOffsetText(wire_.AsTimeStamp(), Fixed<std::int16_t>(wire_, 16),
                                       Fixed<std::int16_t>(wire_, 18));
        case ftWideString: case ftFixedWideChar: case ftWideMemo: return wire_.AsUtf16Text();
        case ftString: case ftFixedChar: case ftGuid: case ftMemo: case ftFmtMemo: case ftOraClob:
            return wire_.AsText8();
        default:
            // Binary types go through AsBytes, so the length prefix of an ftVarBytes value does
            // not show up in the hex text.
            if (Kind() == TKind::Binary) return Hex(AsBytes());
            return wire_.AsText8();
    }
}

// The width and sign of each read follow the type: the same two bytes 0xffff are -1 as ftSmallint
// and 65535 as ftWord. The result fits Int64 in each case.
std::int64_t TValue::AsInt64() const {
    if (IsNull()) throw EClientError("field '" + field_.Name + "' is null");
    switch (field_.DataType) {
        case ftSmallint: return Fixed<std::int16_t>(wire_);
        case ftInteger: case ftAutoInc: return Fixed<std::int32_t>(wire_);
        case ftWord: return Fixed<std::uint16_t>(wire_);
        case ftLargeint: return Fixed<std::int64_t>(wire_);
        case ftLongWord: return Fixed<std::uint32_t>(wire_);
        case ftShortint: return Fixed<std::int8_t>(wire_);
        case ftByte: return Fixed<std::uint8_t>(wire_);
        case ftBoolean: return Fixed<std::uint16_t>(wire_) != 0 ? 1 : 0;
        default: throw EClientError("field '" + field_.Name + "' holds no integer");
    }
}

double TValue::AsDouble() const {
    switch (Kind()) {
        case TKind::Float: return field_.DataType == ftSingle ? std::bit_cast<float>(Fixed<std::uint32_t>(wire_)) : wire_.AsDouble();
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. Text()
        // and AsInt64() keep such digits.
        case TKind::Integer: return static_cast<double>(AsInt64());
        case TKind::Decimal: return std::stod(Text());
        default: throw EClientError("field '" + field_.Name + "' holds no number");
    }
}

bool TValue::AsBoolean() const {
    if (Kind() != TKind::Boolean) throw EClientError("field '" + field_.Name + "' holds no boolean or is null");
    return Fixed<std::uint16_t>(wire_) != 0;
}

std::string TValue::AsBytes() const {
    // This type starts with a 16-bit count of the bytes in use, and what lies behind them is left
    // out: a 10-byte value with count 3 yields bytes 2 to 4. Other types are returned whole.
    if (field_.DataType == ftVarBytes) {
        const auto count = Fixed<std::uint16_t>(wire_);
        return wire_.Bytes.substr(2, count);
    }
    return wire_.Bytes;
}

}  // namespace quillon::client
