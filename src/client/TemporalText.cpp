/*
 * Writes date and time values as text after checking their range. The public functions validate
 * and throw EInvalidValueError with the raw value; the helpers that split and print rely on that
 * check and do none of their own. Day numbers and milliseconds are split by arithmetic, while
 * timestamps arrive as separate fields, and both ways end in Date and Time, so the formats agree.
 */
#include "client/TemporalText.h"

#include <cstdio>
#include <cstdlib>

#include "client/CodecError.h"

namespace quillon::client {

using namespace quillon::dbaccess;

namespace {

constexpr std::int64_t kMsPerDay = TDateTime::MsPerDay;
const std::int64_t kLastDay = DayNumberFromDate(9999, 12, 31);

// Day 1 is 0001-01-01, so 0 and negative numbers have no date.
bool ValidDay(std::int64_t dayNumber) { return dayNumber >= 1 && dayNumber <= kLastDay; }
bool ValidMsOfDay(std::int64_t ms) { return ms >= 0 && ms < kMsPerDay; }

std::string Date(int year, unsigned month, unsigned day) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, month, day);
    return text;
}

std::string Time(unsigned hour, unsigned minute, unsigned second, unsigned ms) {
    char text[48];
    // Whole seconds get no fraction; otherwise it has three digits, so 5 ms prints as .005.
    if (ms == 0) std::snprintf(text, sizeof text, "%02u:%02u:%02u", hour, minute, second);
    else std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", hour, minute, second, ms);
    return text;
}

// Only for a day number in range.
std::string DayText(std::int64_t dayNumber) {
    int year, month, day;
    DateFromDayNumber(dayNumber, year, month, day);
    return Date(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

// Only for milliseconds of a day.
std::string MsOfDayText(std::int64_t ms) {
    // Each unit is divided out, then reduced by the next larger one: 45 296 789 ms gives 12 h, 754
    // % 60 = 34 min, 45 296 % 60 = 56 s and 789 ms, so 12:34:56.789.
    return Time(static_cast<unsigned>(ms / 3'600'000), static_cast<unsigned>(ms / 60'000 % 60),
                static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000));
}

// The plain ranges come first and still let 31 April through; the round trip over the day number
// refuses it.
bool ValidTimeStamp(const TSQLTimeStamp& ts) {
    if (ts.Year < 1 || ts.Year > 9999 || ts.Month < 1 || ts.Month > 12 || ts.Day < 1 || ts.Day > 31 ||
        ts.Hour > 23 || ts.Minute > 59 || ts.Second > 59 || ts.Fractions > 999)
        return false;
    // The day exists in its month: it comes back from its own day number.
    int year, month, day;
    DateFromDayNumber(DayNumberFromDate(ts.Year, ts.Month, ts.Day), year, month, day);
    return day == ts.Day;
}

}  // namespace

std::string DateText(std::int32_t dayNumber) {
    if (!ValidDay(dayNumber)) throw EInvalidValueError("invalid date (day number " + std::to_string(dayNumber) + ")");
    return DayText(dayNumber);
}

std::string TimeText(std::int32_t msOfDay) {
    if (!ValidMsOfDay(msOfDay))
        throw EInvalidValueError("invalid time (" + std::to_string(msOfDay) + " ms after midnight)");
    return MsOfDayText(msOfDay);
}

std::string DateTimeText(double ms) {
    // Checked as a double: NaN, infinities and counts beyond the Int64 range have no integer.
    if (!(ms >= static_cast<double>(kMsPerDay) && ms < static_cast<double>((kLastDay + 1) * kMsPerDay))) {
        char text[64];
        std::snprintf(text, sizeof text, "invalid date-time (%g ms)", ms);
        throw EInvalidValueError(text);
    }
    // The cast is defined because the range was checked above, and it drops any part of a
    // millisecond. For 86 401 500 the quotient is day 1 and the remainder 1500, which gives
    // 0001-01-01 00:00:01.500.
    const auto whole = static_cast<std::int64_t>(ms);
    return DayText(whole / kMsPerDay) + " " + MsOfDayText(whole % kMsPerDay);
}

std::string TimeStampText(const TSQLTimeStamp& ts) {
    if (!ValidTimeStamp(ts)) {
        char text[96];
        std::snprintf(text, sizeof text, "invalid timestamp (%d-%02u-%02u %02u:%02u:%02u.%03u)", ts.Year,
                      unsigned{ts.Month}, unsigned{ts.Day}, unsigned{ts.Hour}, unsigned{ts.Minute},
                      unsigned{ts.Second}, ts.Fractions);
        throw EInvalidValueError(text);
    }
    return Date(ts.Year, ts.Month, ts.Day) + " " + Time(ts.Hour, ts.Minute, ts.Second, ts.Fractions);
}

std::string TimeStampOffsetText(const TSQLTimeStamp& ts, std::int16_t hours, std::int16_t minutes) {
    if (hours < -23 || hours > 23 || minutes < -59 || minutes > 59)
        throw EInvalidValueError("invalid time zone offset (" + std::to_string(hours) + " h " +
                                 std::to_string(minutes) + " min)");
    char offset[16];
    // One sign stands for both parts, so it is taken from either: 0 h and -30 min must print as
    // -00:30, though the hours alone show no minus.
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", hours < 0 || minutes < 0 ? '-' : '+', std::abs(hours),
                  std::abs(minutes));
    return TimeStampText(ts) + offset;
}

}  // namespace quillon::client
