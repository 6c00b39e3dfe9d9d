// Values of a row read through their field: dates and times have a text only within
// 0001-01-01 00:00:00 to 9999-12-31 23:59:59.999; any other value raises EInvalidValueError
// naming it, whatever its bytes (NaN, infinities, counts beyond the Int64 range).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "client/RequestBody.h"
#include "client/Value.h"
#include "dbaccess/FieldType.h"

namespace quillon::client {
namespace {

// One row of the table below: the type and raw wire bytes of a value, and what reading it as text
// must give.
struct TTextCase {
    std::uint8_t Type;
    std::string Bytes;
    std::string Text;  // the text, or "error: " and the message of EInvalidValueError
};

// Folds both outcomes into one string, so a single comparison covers valid and invalid values.
// Only EInvalidValueError is turned into text; an exception of another type leaves the helper and
// fails the test.
std::string TextOrError(const TValue& value) {
    try {
        return value.Text();
    } catch (const EInvalidValueError& e) {
        return std::string("error: ") + e.what();
    }
}

// The sign belongs to both parts of the offset: hours -5 with minutes -30 is the offset printed as
// "-05:30".
dbaccess::TSQLTimeStampOffset WithOffset(const dbaccess::TSQLTimeStamp& ts, std::int16_t hours, std::int16_t minutes) {
    return {ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions, hours, minutes};
}

TEST(ClientValue, DatesAndTimesOutsideTheirRangeAreErrorsNamingTheValue) {
    using namespace dbaccess;
    // 24 * 60 * 60 * 1000. As a double it also makes the products below floating point; in 32-bit
    // integers they would overflow.
    constexpr double kMsPerDay = 86'400'000;
    // Days count from 1 for 0001-01-01, so 0 is already outside the range, as is kLastDay + 1.
    constexpr std::int32_t kLastDay = 3'652'059;  // 9999-12-31
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const TSQLTimeStamp leapDay{2024, 2, 29, 23, 59, 58, 7};
    // Each range is tested on its last valid value and the first one beyond it. A date-time counts
    // milliseconds from the start of day 0, so day 1 begins at kMsPerDay and the range ends before
    // (3652059 + 1) * 86400000 = 315537984000000. That is below 2^53, so a double holds it and its
    // predecessor exactly, although the message rounds it to 3.15538e+14.
    const std::vector<TTextCase> cases = {
        {ftDate, wire::Int32(1), "0001-01-01"},
        {ftDate, wire::Int32(kLastDay), "9999-12-31"},
        {ftDate, wire::Int32(0), "error: invalid date (day number 0)"},
        {ftDate, wire::Int32(kLastDay + 1), "error: invalid date (day number 3652060)"},
        {ftDate, wire::Int32(std::numeric_limits<std::int32_t>::min()), "error: invalid date (day number -2147483648)"},
        {ftTime, wire::Int32(0), "00:00:00"},
        {ftTime, wire::Int32(86'399'999), "23:59:59.999"},
        {ftTime, wire::Int32(86'400'000), "error: invalid time (86400000 ms after midnight)"},
        {ftTime, wire::Int32(-1), "error: invalid time (-1 ms after midnight)"},
        {ftDateTime, wire::Double(kMsPerDay), "0001-01-01 00:00:00"},
        {ftDateTime, wire::Double((kLastDay + 1) * kMsPerDay - 1), "9999-12-31 23:59:59.999"},
        {ftDateTime, wire::Double((kLastDay + 1) * kMsPerDay), "error: invalid date-time (3.15538e+14 ms)"},
        {ftDateTime, wire::Double(kMsPerDay - 1), "error: invalid date-time (8.64e+07 ms)"},
        {ftDateTime, wire::Double(kNaN), "error: invalid date-time (nan ms)"},
        {ftDateTime, wire::Double(-kInfinity), "error: invalid date-time (-inf ms)"},
        {ftDateTime, wire::Double(1e300), "error: invalid date-time (1e+300 ms)"},
        {ftTimeStamp, wire::TimeStamp(leapDay), "2024-02-29 23:59:58.007"},
        {ftTimeStamp, wire::TimeStamp({2023, 2, 29, 0, 0, 0, 0}), "error: invalid timestamp (2023-02-29 00:00:00.000)"},
        {ftTimeStamp, wire::TimeStamp({2024, 13, 1, 0, 0, 0, 0}), "error: invalid timestamp (2024-13-01 00:00:00.000)"},
        {ftTimeStamp, wire::TimeStamp({0, 1, 1, 0, 0, 0, 0}), "error: invalid timestamp (0-01-01 00:00:00.000)"},
        {ftTimeStamp, wire::TimeStamp({2024, 1, 1, 24, 0, 0, 0}),
         "error: invalid timestamp (2024-01-01 24:00:00.000)"},
        {ftTimeStamp, wire::TimeStamp({2024, 1, 1, 0, 0, 0, 1000}),
         "error: invalid timestamp (2024-01-01 00:00:00.1000)"},
        {ftTimeStampOffset, wire::TimeStampOffset(WithOffset(leapDay, -5, -30)), "2024-02-29 23:59:58.007-05:30"},
        {ftTimeStampOffset, wire::TimeStampOffset(WithOffset(leapDay, 124, 0)),
         "error: invalid time zone offset (124 h 0 min)"},
    };
    for (const auto& c : cases) {
        // Only the type differs between cases; name, sizes and flag stay the same.
        const TFieldDesc field{"V", c.Type, 0, 0, false};
        const TWireValue wire{c.Bytes};
        // int{} widens the 8-bit type, which a stream would otherwise print as a character.
        EXPECT_EQ(TextOrError(TValue(field, wire)), c.Text) << "type " << int{c.Type};
    }
}

}  // namespace
}  // namespace quillon::client
