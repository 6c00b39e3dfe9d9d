#include "client/RequestBody.h"

#include <algorithm>
#include <bit>
#include <limits>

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
std::string Single(float v) { return LittleEndian(std::bit_cast<std::uint32_t>(v)); }
std::string Boolean(bool v) { return LittleEndian<std::uint16_t>(v ? 1 : 0); }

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
        if (c < '0' || c > '9' || digits == 64) throw ECodecError("not a decimal of up to 64 digits");
        const auto digit = static_cast<std::uint8_t>(c - '0');
        bcd.Fraction[static_cast<std::size_t>(digits / 2)] |= digits % 2 == 0 ? digit << 4 : digit;
        ++digits;
        if (afterPoint) ++scale;
    }
    if (digits == 0) throw ECodecError("not a decimal of up to 64 digits");
    bcd.Precision = static_cast<std::uint8_t>(digits);
    bcd.SignSpecialPlaces = static_cast<std::uint8_t>(scale | (negative ? 0x80 : 0));
    return bcd;
}

std::string Bcd(std::string_view decimal) { return BcdRecord(BcdValue(decimal)); }

std::string Utf16LE(std::string_view utf8) { return text::Utf8ToUtf16LEBytes(utf8); }
std::string Latin1(std::string_view utf8) { return text::Utf8ToLatin1(utf8); }

double DateTimeMs(int year, int month, int day, int hour, int minute, int second, int ms) {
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

TRequestBody TRequestBody::Batch(std::string_view sql, std::int32_t arraySize) {
    TRequestBody body = Single(sql);
    body.PutInt32(arraySize);
    return body;
}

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
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw ECodecError("field of " + std::to_string(bytes.size()) + " bytes is too large");
    PutInt32(static_cast<std::int32_t>(bytes.size()));
    bytes_.append(bytes);
}

namespace {

// Length-prefixed byte strings and fixed fields of a request body, refusing anything that runs
// past its end.
class TRequestCursor {
public:
    explicit TRequestCursor(std::string_view body) noexcept : body_(body) {}
    bool AtEnd() const noexcept { return pos_ == body_.size(); }
    std::string_view Take(std::size_t count) {
        if (count > body_.size() - pos_)
            throw ECodecError("request ends inside a record at offset " + std::to_string(pos_));
        const auto bytes = body_.substr(pos_, count);
        pos_ += count;
        return bytes;
    }
    std::int32_t Int32() { return coding::DecodeFixed<std::int32_t>(Take(4).data()); }
    std::string LengthPrefixed() {
        const std::int32_t length = Int32();
        if (length < 0) throw ECodecError("negative length at offset " + std::to_string(pos_ - 4));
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
    if (rows < 0) throw ECodecError("negative array size");
    while (!cursor.AtEnd()) {
        TDecodedParam param;
        param.Name = cursor.LengthPrefixed();
        param.Code = static_cast<std::uint8_t>(cursor.Take(1)[0]);
        for (std::int32_t row = 0; row < rows; ++row) {
            const bool null = cursor.Take(1)[0] != 0;
            std::string bytes = cursor.LengthPrefixed();
            if (null) param.Values.emplace_back(std::nullopt);
            else param.Values.emplace_back(std::move(bytes));
        }
        request.Params.push_back(std::move(param));
    }
    return request;
}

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
