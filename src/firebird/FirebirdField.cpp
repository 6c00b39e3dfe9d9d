/*
 * Maps a column's message metadata to a field definition and decodes the column's bytes in the
 * current row. DescribeColumn picks the DataType once; IsBlob, DataSize, GetData and Value then
 * choose by that type, so a changed mapping has to be followed through all of them. Values are
 * read on demand through TRowSource and not cached, so a result belongs to the row that is current
 * at the call. GetData fills a fixed binary layout, while Value builds a Variant from the same
 * bytes.
 */
#include "firebird/FirebirdField.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <cstring>

#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "firebird/FirebirdDates.h"
#include "text/Unicode.h"

namespace quillon::firebird {

namespace {

constexpr unsigned kCsOctets = 1;
constexpr unsigned kCsUnicodeFss = 3;
constexpr unsigned CsUtf8 = 4;

// Bytes per character of the character sets read as UTF-16; 0 for the others.
unsigned WideBytesPerChar(unsigned charset) noexcept {
    return charset == CsUtf8 ? 4 : charset == kCsUnicodeFss ? 3 : 0;
}

// Default precision of an exact numeric whose declaration is not known (an expression).
int StoragePrecision(unsigned type) noexcept {
    // These are the digits that fit whatever their value: 16 bits hold 9999 but not 99999, 32 bits
    // hold nine nines, and 64 bits eighteen.
    return type == SQL_SHORT ? 4 : type == SQL_LONG ? 9 : 18;
}

template <class T>
T Load(const std::uint8_t* p) noexcept {
    // Copying the bytes avoids reading through a cast pointer, which would need p to be aligned
    // for T and would break the aliasing rules.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void Store(std::uint8_t* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

int DecimalDigits(std::int64_t v) noexcept {
    // Through the unsigned magnitude, so that the smallest Int64 has its 19 digits too.
    std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    // Starting at one gives zero one digit. 1234 is divided three times and ends at 4.
    int digits = 1;
    while (magnitude >= 10) { magnitude /= 10; ++digits; }
    return digits;
}

// Number of leading bytes of UTF-8 `s` that hold its first `chars` characters.
std::size_t Utf8Prefix(std::string_view s, std::size_t chars) noexcept {
    // Each round takes one lead byte and then its continuation bytes, so a character is not split.
    // For the bytes C3 A9 20 20 and two characters the result is 3. A string with fewer characters
    // is returned whole.
    std::size_t i = 0;
    for (; i < s.size() && chars > 0; --chars) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

bool IsDecimalColumn(const TColumn& c) noexcept {
    bool exact = c.Type == SQL_SHORT || c.Type == SQL_LONG || c.Type == SQL_INT64;
    // A negative scale is enough, whatever the subtype. The subtype catches a NUMERIC or DECIMAL
    // with scale 0, which would otherwise pass for a plain integer.
    return exact && (c.Scale < 0 || c.SubType == 1 || c.SubType == 2);
}

}  // namespace

bool NeedsDeclaration(const TColumn& c) noexcept {
    return IsDecimalColumn(c) || ((c.Type == SQL_TEXT || c.Type == SQL_VARYING) && c.CharSet == CsUtf8);
}

TFieldDef DescribeColumn(const TColumn& c, std::string name, bool nullable, bool wideText) {
    TFieldDef def;
    def.Name = std::move(name);
    def.Required = !nullable;
    // CHAR and VARCHAR share these rules and differ only in the three types passed in. The
    // character set picks among them: octets stay binary, the UTF-8 sets become UTF-16 text, and
    // the rest is single-byte text.
    auto text = [&](TFieldType wide, TFieldType narrow, TFieldType binary) {
        if (c.CharSet == kCsOctets) {
            def.DataType = binary;
            def.Size = static_cast<std::int32_t>(c.Length);
        } else if (unsigned bpc = WideBytesPerChar(c.CharSet)) {
            def.DataType = wide;
            // Length / bpc gives the characters, since Length counts bytes in the message's
            // character set; `own` only decides how many UTF-16 units each may need. A UTF-8
            // column of 40 bytes has 10 characters: Size is 20 if the declaration is unknown or
            // says 4 bytes, and 10 if it says 1.
            const int own = c.DeclaredBytesPerChar > 0 ? c.DeclaredBytesPerChar : static_cast<int>(bpc);
            def.Size = static_cast<std::int32_t>(c.Length / bpc) * (own >= 4 ? 2 : 1);
        } else {
            def.DataType = narrow;
            def.Size = static_cast<std::int32_t>(c.Length);
        }
    };
    // This has to come before the switch: decimals arrive in the same integer types and would be
    // described there as integers, losing their scale.
    if (IsDecimalColumn(c)) {
        def.DataType = ftFMTBcd;
        def.Precision = c.DeclaredPrecision > 0 ? c.DeclaredPrecision : StoragePrecision(c.Type);
        // Firebird's scale is an exponent of ten, so two decimal places arrive as -2 and give Size
        // 2.
        def.Size = -c.Scale;
        return def;
    }
    switch (c.Type) {
        case SQL_SHORT: def.DataType = ftSmallint; break;
        case SQL_LONG: def.DataType = ftInteger; break;
        case SQL_INT64: def.DataType = ftLargeint; break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: def.DataType = ftFloat; break;
        case SQL_TYPE_DATE: def.DataType = ftDate; break;
        case SQL_TYPE_TIME: def.DataType = ftTime; break;
        case SQL_TIMESTAMP: def.DataType = ftTimeStamp; break;
        case SQL_BOOLEAN: def.DataType = ftBoolean; break;
        case SQL_TEXT: text(ftFixedWideChar, ftFixedChar, ftBytes); break;
        case SQL_VARYING: text(ftWideString, ftString, ftVarBytes); break;
        case SQL_BLOB:
            // Only subtype 1 is text. The connection, not the blob's own character set, decides
            // between wide and narrow.
            def.DataType = c.SubType != 1 ? ftBlob : wideText ? ftWideMemo : ftMemo;
            break;
        default: def.DataType = ftUnknown; break;  // arrays and the like are not described
    }
    return def;
}

// The indicator is a 16-bit integer stored apart from the value. Value tests it, but GetData and
// BlobContent do not, so their callers ask here first.
bool TFirebirdField::IsNull() const { return Load<std::int16_t>(rows_.Row() + column_.NullOffset) != 0; }

bool TFirebirdField::IsBlob() const {
    return def_.DataType == ftBlob || def_.DataType == ftMemo || def_.DataType == ftWideMemo;
}

std::int32_t TFirebirdField::DataSize() const {
    // This is the buffer size GetData expects. Narrow text takes one byte and wide text one code
    // unit more than Size, so a wide Size of 10 gives 22. The 2 added for ftVarBytes is its length
    // prefix. Blobs and unknown types give 0, as GetData writes nothing for them.
    switch (def_.DataType) {
        case ftSmallint:
        case ftBoolean: return 2;
        case ftInteger:
        case ftDate:
        case ftTime: return 4;
        case ftLargeint:
        case ftFloat: return 8;
        case ftTimeStamp: return 16;
        case ftFMTBcd: return 34;
        case ftString:
        case ftFixedChar: return def_.Size + 1;
        case ftWideString:
        case ftFixedWideChar: return 2 * (def_.Size + 1);
        case ftBytes: return def_.Size;
        case ftVarBytes: return def_.Size + 2;
        default: return 0;
    }
}

std::string_view TFirebirdField::RawText() const {
    // A varying value starts with a two-byte length; a fixed one fills the whole column. The view
    // points into the row buffer and is valid only as long as that row is. A three-character UTF-8
    // CHAR spans 12 bytes: "ab" arrives with ten spaces and is cut to "ab" and one space.
    const std::uint8_t* p = Data();
    std::string_view bytes;
    if (column_.Type == SQL_VARYING)
        bytes = {reinterpret_cast<const char*>(p + 2), Load<std::uint16_t>(p)};
    else
        bytes = {reinterpret_cast<const char*>(p), column_.Length};
    // A fixed-width multi-byte column is padded to its byte length: its value is its first
    // characters, as many as it declares.
    if (const unsigned bpc = column_.Type == SQL_TEXT ? WideBytesPerChar(column_.CharSet) : 0)
        bytes = bytes.substr(0, Utf8Prefix(bytes, column_.Length / bpc));
    return bytes;
}

void TFirebirdField::WriteWideText(std::uint8_t* out) const {
    const auto capacity = static_cast<std::size_t>(def_.Size);
    const std::size_t units = text::Utf8ToUtf16LEInto(RawText(), out, capacity);
    // A count above the capacity means that the value did not fit. A character outside the Basic
    // Multilingual Plane takes two units, so it can exceed a Size that allows one unit per
    // character.
    if (units > capacity)
        throw Exception("The value of field '" + def_.Name + "' needs " + std::to_string(units) +
                            " UTF-16 code units, more than its size " + std::to_string(def_.Size),
                        "EDatabaseError", error_code::kInvalidValue);
}

TBcd TFirebirdField::Decimal() const {
    const std::int64_t v = column_.Type == SQL_SHORT  ? Load<std::int16_t>(Data())
                           : column_.Type == SQL_LONG ? Load<std::int32_t>(Data())
                                                      : Load<std::int64_t>(Data());
    // The sign is turned to count decimal places. A NUMERIC(4,2) stored in 16 bits can hold 32767,
    // which is 327.67 and gets precision 5. Including the scale keeps the precision from being
    // smaller than the number of decimal places.
    int scale = -column_.Scale;
    // Firebird keeps more digits than NUMERIC(p,s) declares; such a value keeps all of them.
    int precision = std::max({def_.Precision, DecimalDigits(v), scale});
    return BcdFromScaled(v, scale, precision);
}

TSQLTimeStamp TFirebirdField::TimeStamp() const {
    auto ts = Load<ISC_TIMESTAMP>(Data());
    int y, m, d;
    DateFromDayNumber(fb::DayNumberFromIscDate(ts.timestamp_date), y, m, d);
    // Firebird's fourth decimal of a second is cut off, not rounded. 13:05:07.1239 gives 47107123
    // ms, which splits into 13, 5, 7 and 123.
    std::int32_t ms = fb::MsFromIscTime(ts.timestamp_time);
    TSQLTimeStamp v;
    v.Year = static_cast<std::int16_t>(y);
    v.Month = static_cast<std::uint16_t>(m);
    v.Day = static_cast<std::uint16_t>(d);
    v.Hour = static_cast<std::uint16_t>(ms / 3'600'000);
    v.Minute = static_cast<std::uint16_t>(ms / 60'000 % 60);
    v.Second = static_cast<std::uint16_t>(ms / 1000 % 60);
    v.Fractions = static_cast<std::uint32_t>(ms % 1000);
    return v;
}

void TFirebirdField::GetData(std::uint8_t* buffer) const {
    // The buffer has to hold at least DataSize() bytes.
    const std::uint8_t* p = Data();
    switch (def_.DataType) {
        case ftSmallint: Store(buffer, Load<std::int16_t>(p)); break;
        case ftInteger: Store(buffer, Load<std::int32_t>(p)); break;
        case ftLargeint: Store(buffer, Load<std::int64_t>(p)); break;
        // The message holds one byte and the client's layout two; any nonzero byte becomes 1.
        case ftBoolean: Store<std::uint16_t>(buffer, *p ? 1 : 0); break;
        case ftFloat:
            // ftFloat covers both storage widths, so the column's own type must decide how many
            // bytes to read.
            Store(buffer, column_.Type == SQL_FLOAT ? static_cast<double>(Load<float>(p))
                                                    : Load<double>(p));
            break;
        case ftFMTBcd: {
            TBcd bcd = Decimal();
            std::memcpy(buffer, &bcd, sizeof bcd);
            break;
        }
        case ftDate:
            Store(buffer, static_cast<std::int32_t>(fb::DayNumberFromIscDate(Load<ISC_DATE>(p))));
            break;
        case ftTime: Store(buffer, fb::MsFromIscTime(Load<ISC_TIME>(p))); break;
        case ftTimeStamp: {
            const TSQLTimeStamp v = TimeStamp();
            // Members are stored one by one at fixed offsets; the last takes bytes 12 to 15,
            // matching the 16 that DataSize reports.
            Store(buffer, v.Year);
            Store(buffer + 2, v.Month);
            Store(buffer + 4, v.Day);
            Store(buffer + 6, v.Hour);
            Store(buffer + 8, v.Minute);
            Store(buffer + 10, v.Second);
            Store(buffer + 12, v.Fractions);
            break;
        }
        case ftString:
        case ftFixedChar:
        case ftBytes: {
            const std::string_view raw = RawText();
            // Only the value's own bytes are written, with no padding or terminator after them.
            std::memcpy(buffer, raw.data(), std::min<std::size_t>(raw.size(), DataSize()));
            break;
        }
        case ftVarBytes: {
            const std::string_view raw = RawText();
            // The length goes first because the content may be shorter than Size.
            Store(buffer, static_cast<std::uint16_t>(raw.size()));
            std::memcpy(buffer + 2, raw.data(), raw.size());
            break;
        }
        case ftWideString:
        case ftFixedWideChar: WriteWideText(buffer); break;
        default: break;
    }
}

TBytes TFirebirdField::BlobContent() const {
    // The row holds just the blob's id, which ReadBlob exchanges for the content. Wide memos are
    // then converted from UTF-8 to UTF-16LE; other blobs keep their bytes.
    TBytes content = rows_.ReadBlob(Data());
    if (def_.DataType != ftWideMemo) return content;
    std::string utf16 = text::Utf8ToUtf16LEBytes(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    return TBytes(utf16.begin(), utf16.end());
}

Variant TFirebirdField::Value() const {
    if (IsNull()) return Variant::Null();
    const std::uint8_t* p = Data();
    switch (def_.DataType) {
        case ftSmallint: return static_cast<std::int32_t>(Load<std::int16_t>(p));
        case ftInteger: return Load<std::int32_t>(p);
        case ftLargeint: return Load<std::int64_t>(p);
        case ftBoolean: return *p != 0;
        case ftFloat:
            return column_.Type == SQL_FLOAT ? static_cast<double>(Load<float>(p)) : Load<double>(p);
        case ftFMTBcd: return Decimal();
        case ftDate:
            return TDateTime{fb::DayNumberFromIscDate(Load<ISC_DATE>(p)) * TDateTime::MsPerDay};
        case ftTime:
            // A time alone is placed on 1899-12-30, so 06:00 is that day's start plus 21600000 ms.
            // Without the day, DateTimeSlot would refuse the value when it came back as a
            // parameter.
            return TDateTime{TDateTime::Day18991230 * TDateTime::MsPerDay + fb::MsFromIscTime(Load<ISC_TIME>(p))};
        case ftTimeStamp: return TimeStamp();
        case ftString:
        // Variant text is UTF-8, so narrow text is recoded from Latin-1. Wide text already is
        // UTF-8 in the message and passes unchanged, unlike in GetData, which produces UTF-16.
        case ftFixedChar: return text::Latin1ToUtf8(RawText());
        case ftWideString:
        case ftFixedWideChar: return std::string(RawText());
        case ftBytes:
        case ftVarBytes: {
            const std::string_view raw = RawText();
            return TBytes(raw.begin(), raw.end());
        }
        case ftBlob: return rows_.ReadBlob(p);
        case ftMemo: {
            TBytes b = rows_.ReadBlob(p);
            return text::Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        }
        case ftWideMemo: {
            TBytes b = rows_.ReadBlob(p);
            return std::string(b.begin(), b.end());
        }
        // A column of a type that is not described reads as null even when it holds a value.
        default: return Variant::Null();
    }
}

}  // namespace quillon::firebird
