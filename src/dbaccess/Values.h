#pragma once
// Value kinds of the driver that the wire formats carry unchanged: the 34-byte decimal record,
// the 16-byte timestamp and the 20-byte timestamp with offset, the fixed-point currency amount and
// the date-time as a millisecond count.

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace quillon::dbaccess {

// The 34-byte decimal record: precision, sign bit 7 + scale bits 0..5, 64 packed BCD digits.
struct TBcd {
    std::uint8_t Precision = 0;
    std::uint8_t SignSpecialPlaces = 0;
    std::array<std::uint8_t, 32> Fraction{};

    bool Negative() const noexcept { return (SignSpecialPlaces & 0x80) != 0; }
    int Scale() const noexcept { return SignSpecialPlaces & 0x3F; }
    int Digit(int i) const noexcept {
        std::uint8_t b = Fraction[static_cast<std::size_t>(i / 2)];
        return (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    }
    bool operator==(const TBcd&) const = default;
};

struct TSQLTimeStamp {
    std::int16_t Year = 0;
    std::uint16_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    std::uint32_t Fractions = 0;  // milliseconds
    bool operator==(const TSQLTimeStamp&) const = default;
};

struct TSQLTimeStampOffset {
    std::int16_t Year = 0;
    std::uint16_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    std::uint32_t Fractions = 0;  // milliseconds
    std::int16_t TimeZoneHour = 0, TimeZoneMinute = 0;
    bool operator==(const TSQLTimeStampOffset&) const = default;
};

// Fixed-point amount with four decimals (value × 10000).
struct TCurrency {
    std::int64_t Scaled = 0;
    auto operator<=>(const TCurrency&) const = default;
};

// A point in time as the protocol counts it: day number × 86 400 000 + milliseconds of the day,
// where 0001-01-01 is day 1 and 1899-12-30 is day 693594. Exact to the millisecond.
struct TDateTime {
    std::int64_t Ms = 0;
    static constexpr std::int64_t MsPerDay = 86'400'000;
    static constexpr std::int64_t Day18991230 = 693'594;
    std::int64_t DayNumber() const noexcept { return Ms / MsPerDay; }
    std::int32_t TimeOfDay() const noexcept { return static_cast<std::int32_t>(Ms % MsPerDay); }
    auto operator<=>(const TDateTime&) const = default;
};

// Calendar helpers (proleptic Gregorian).
std::int64_t DayNumberFromDate(int year, int month, int day) noexcept;
void DateFromDayNumber(std::int64_t dayNumber, int& year, int& month, int& day) noexcept;

// Decimal records. A decimal is held as a signed 128-bit count of units of 10^-scale.
// BcdFromScaled writes exactly `precision` digits with `scale` of them after the point (the
// normalised form of a field of that precision and scale); it raises quillon::Exception
// ("BCD-Überlauf") when the value needs more than `precision` digits. Precision 1..64, scale 0..63.
TBcd BcdFromScaled(__int128 value, int scale, int precision);
// The value of a record at the given target scale, rounding half to even when digits are dropped;
// raises quillon::Exception when it does not fit 128 bits.
__int128 BcdToScaled(const TBcd& bcd, int targetScale);
// "-123.4500" style text of a record, digits as held.
std::string BcdToString(const TBcd& bcd);

}  // namespace quillon::dbaccess
