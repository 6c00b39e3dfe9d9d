/*
 * Converts calendar dates to day numbers and back, and scaled 128-bit integers to packed decimal
 * records, back again and to text. Both date directions count in 400-year eras of 146097 days
 * whose years start on 1 March. The decimal routines work on the magnitude and keep the sign
 * apart. Records are range-checked before their digits are read, and a value that does not fit
 * raises instead of wrapping.
 */
#include "dbaccess/Values.h"

#include "common/Exception.h"
#include "common/ErrorCodes.h"

namespace quillon::dbaccess {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (civil-from-days algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its year and shifts no later month.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kDayNumberOf19700101 = 719163;  // 0001-01-01 is day 1

constexpr const char* kBcdOverflow = "BCD-Überlauf";

// Digit() does no bounds check, and Fraction holds 64 digits, so a larger precision must be
// stopped before any digit is read.
void CheckRecord(const TBcd& bcd) {
    if (bcd.Precision > 64 || bcd.Scale() > bcd.Precision)
        throw Exception(kBcdOverflow, "Exception", error_code::kInvalidValue);
}

// Computes acc * factor + digit. On false, acc no longer holds a usable value, so callers must
// give up.
bool MulAdd(__int128& acc, int factor, int digit) noexcept {
    return !__builtin_mul_overflow(acc, static_cast<__int128>(factor), &acc) &&
           !__builtin_add_overflow(acc, static_cast<__int128>(digit), &acc);
}

// Writes the decimal digits of `magnitude` right-aligned into the `precision` digits of a zeroed
// record; false when they do not fit.
template <class Unsigned>
bool PackDigits(TBcd& bcd, Unsigned magnitude, int precision) noexcept {
    // Digits come out last first, and an even index is the high half of its byte: 12345 at
    // precision 5 is stored as 12 34 50. The |= needs both halves to start as zero.
    for (int i = precision - 1; i >= 0 && magnitude != 0; --i) {
        const auto digit = static_cast<std::uint8_t>(magnitude % 10);
        magnitude /= 10;
        bcd.Fraction[static_cast<std::size_t>(i / 2)] |= static_cast<std::uint8_t>(i % 2 == 0 ? digit << 4 : digit);
    }
    return magnitude == 0;
}

}  // namespace

std::int64_t DayNumberFromDate(int year, int month, int day) noexcept {
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
           kDayNumberOf19700101;
}

void DateFromDayNumber(std::int64_t dayNumber, int& year, int& month, int& day) noexcept {
    // Moves the origin to 1 March of year 0, the same origin DaysFromCivil uses. Day 719163
    // becomes 719468, which gives era 4, yoe 369, doy 306 and mp 10, hence 1970-01-01.
    std::int64_t z = dayNumber - kDayNumberOf19700101 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

TBcd BcdFromScaled(__int128 value, int scale, int precision) {
    // The scale shares its byte with the sign and has six bits, hence the limit of 63.
    if (precision < 1 || precision > 64 || scale < 0 || scale > 63 || scale > precision) {
        throw Exception(kBcdOverflow, "Exception", error_code::kInvalidValue);
    }
    TBcd bcd;
    bcd.Precision = static_cast<std::uint8_t>(precision);
    bcd.SignSpecialPlaces = static_cast<std::uint8_t>((value < 0 ? 0x80 : 0) | scale);
    // Negating after the cast to unsigned keeps the smallest __int128 valid, whose magnitude has
    // no signed form.
    unsigned __int128 magnitude = value < 0 ? -static_cast<unsigned __int128>(value)
                                            : static_cast<unsigned __int128>(value);
    // Every value of an Int64 column takes the 64-bit path: 128-bit division is a library call.
    const bool fits = magnitude >> 64 == 0 ? PackDigits(bcd, static_cast<std::uint64_t>(magnitude), precision)
                                           : PackDigits(bcd, magnitude, precision);
    if (!fits) throw Exception(kBcdOverflow, "Exception", error_code::kInvalidValue);
    return bcd;
}

__int128 BcdToScaled(const TBcd& bcd, int targetScale) {
    // A default-constructed record counts as zero.
    if (bcd.Precision == 0) return 0;
    CheckRecord(bcd);
    const int precision = bcd.Precision;
    const int scale = bcd.Scale();
    // Number of leading digits that survive at the target scale. 123.45 (precision 5, scale 2) at
    // target scale 1 keeps 4 digits, 1234.
    const int keep = targetScale >= scale ? precision : precision - scale + targetScale;
    __int128 acc = 0;
    for (int i = 0; i < keep; ++i) {
        if (!MulAdd(acc, 10, bcd.Digit(i)))
            throw Exception("Decimal value out of range", "Exception", error_code::kInvalidValue);
    }
    if (keep < precision) {
        const int roundDigit = bcd.Digit(keep);
        bool sticky = false;
        for (int i = keep + 1; i < precision; ++i) sticky = sticky || bcd.Digit(i) != 0;
        // On an exact half only an odd result is raised: 123.45 at scale 1 stays 1234, while
        // 123.55 goes from 1235 to 1236. A nonzero digit further right makes it more than half.
        if (roundDigit > 5 || (roundDigit == 5 && (sticky || (acc & 1) != 0))) {
            if (!MulAdd(acc, 1, 1))
                throw Exception("Decimal value out of range", "Exception", error_code::kInvalidValue);
        }
    }
    // A larger target scale appends zeros: 123.45 at scale 4 becomes 1234500.
    for (int i = scale; i < targetScale; ++i) {
        if (!MulAdd(acc, 10, 0)) throw Exception("Decimal value out of range", "Exception", error_code::kInvalidValue);
    }
    return bcd.Negative() ? -acc : acc;
}

std::string BcdToString(const TBcd& bcd) {
    if (bcd.Precision == 0) return "0";
    CheckRecord(bcd);
    const int precision = bcd.Precision;
    const int intDigits = precision - bcd.Scale();
    std::string text;
    for (int i = 0; i < precision; ++i) {
        if (i == intDigits) text += text.empty() ? "0." : ".";
        text += static_cast<char>('0' + bcd.Digit(i));
    }
    std::size_t firstNonZero = text.find_first_not_of('0');
    if (firstNonZero == std::string::npos) return "0";
    // Keeps one zero before the point: digits 0005 at scale 2 read "00.05" and are cut to "0.05".
    // Trailing zeros stay, so zero at scale 2 gives "0.00".
    if (text[firstNonZero] == '.') --firstNonZero;
    text.erase(0, firstNonZero);
    return bcd.Negative() ? "-" + text : text;
}

}  // namespace quillon::dbaccess
