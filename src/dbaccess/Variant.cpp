/*
 * Turns a tagged value into text or into a double, choosing the conversion by its kind. Date-times
 * and timestamps share one formatter, and currency goes through the decimal record so that it
 * prints like any other decimal. Text conversion answers for each kind, whereas number conversion
 * raises for kinds without a number form and for text that is not entirely a number.
 */
#include "dbaccess/Variant.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "common/Exception.h"
#include "common/ErrorCodes.h"

namespace quillon::dbaccess {

namespace {

// The fraction is left out when ms is zero, so texts of the same column can differ in length.
std::string FormatDateTime(int y, int mo, int d, int h, int mi, int s, unsigned ms) {
    char buf[40];
    if (ms != 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03u", y, mo, d, h, mi, s, ms);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    }
    return buf;
}

std::string DateTimeText(TDateTime dt) {
    int y = 0, mo = 0, d = 0;
    DateFromDayNumber(dt.DayNumber(), y, mo, d);
    // Splits the milliseconds of the day: 45296007 gives 12:34:56 and 7 ms, printed as
    // 12:34:56.007.
    const std::int32_t t = dt.TimeOfDay();
    return FormatDateTime(y, mo, d, t / 3'600'000, t / 60'000 % 60, t / 1000 % 60,
                          static_cast<unsigned>(t % 1000));
}

std::string CurrencyText(TCurrency c) {
    // An Int64 has at most 19 digits, so precision 20 always fits. Four decimals are always shown:
    // Scaled 1234500 gives "123.4500".
    TBcd bcd = BcdFromScaled(c.Scaled, 4, 20);
    return BcdToString(bcd);
}

std::string DoubleText(double v) {
    char buf[32];
    // Without a precision argument, to_chars writes the shortest text that reads back as the same
    // double, whatever the locale.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

}  // namespace

std::string Variant::ToText() const {
    switch (GetKind()) {
        case Kind::Empty:
        case Kind::Null: return {};
        case Kind::Int32: return std::to_string(As<std::int32_t>());
        case Kind::UInt32: return std::to_string(As<std::uint32_t>());
        case Kind::Int64: return std::to_string(As<std::int64_t>());
        case Kind::Double: return DoubleText(As<double>());
        case Kind::Currency: return CurrencyText(As<TCurrency>());
        case Kind::Boolean: return As<bool>() ? "True" : "False";
        case Kind::DateTime: return DateTimeText(As<TDateTime>());
        case Kind::Text: return As<std::string>();
        case Kind::Bytes: {
            // The bytes are copied unchanged, so the result need not be valid UTF-8.
            const TBytes& b = As<TBytes>();
            return std::string(b.begin(), b.end());
        }
        case Kind::Bcd: return BcdToString(As<TBcd>());
        case Kind::TimeStamp: {
            const auto& ts = As<TSQLTimeStamp>();
            return FormatDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions);
        }
        case Kind::TimeStampOffset: {
            const auto& ts = As<TSQLTimeStampOffset>();
            char tz[16];
            // The width of 3 includes the sign, so hour 2 prints as +02. The hour carries the sign
            // for both parts: -5 and -30 give "-05:30".
            std::snprintf(tz, sizeof tz, "%+03d:%02d", ts.TimeZoneHour, std::abs(ts.TimeZoneMinute));
            return FormatDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second,
                                  ts.Fractions) + tz;
        }
    }
    return {};
}

double Variant::ToNumber() const {
    switch (GetKind()) {
        case Kind::Int32: return As<std::int32_t>();
        case Kind::UInt32: return As<std::uint32_t>();
        case Kind::Int64: return static_cast<double>(As<std::int64_t>());
        case Kind::Double: return As<double>();
        case Kind::Currency: return static_cast<double>(As<TCurrency>().Scaled) / 10000.0;
        case Kind::Boolean: return As<bool>() ? 1.0 : 0.0;
        case Kind::DateTime: return static_cast<double>(As<TDateTime>().Ms);
        case Kind::Bcd: return std::strtod(BcdToString(As<TBcd>()).c_str(), nullptr);
        case Kind::Text: {
            const std::string& s = As<std::string>();
            double v = 0;
            auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            // The whole text must be consumed: "12 " raises because a character is left over, and
            // "" or " 12" because from_chars finds no number at the start.
            if (ec != std::errc() || ptr != s.data() + s.size()) {
                throw Exception("'" + s + "' is not a valid number", "EConvertError", error_code::kInvalidValue);
            }
            return v;
        }
        // Empty and Null end here too, so callers must test for them before asking for a number.
        default:
            throw Exception("Value has no number form", "EVariantTypeCastError");
    }
}

}  // namespace quillon::dbaccess
