#pragma once
// The texts of date and time values (see TValue::Text): dates as YYYY-MM-DD, times as HH:MM:SS
// with .mmm when there are milliseconds. Only 0001-01-01 to 9999-12-31 and times of day from
// 00:00:00 to 23:59:59.999 have a text; any other value (a day number 0, a NaN date-time, a
// 13th month) raises EInvalidValueError naming the value as it came.

#include <cstdint>
#include <string>

#include "dbaccess/Values.h"

namespace quillon::client {

std::string DateText(std::int32_t dayNumber);  // ftDate
std::string TimeText(std::int32_t msOfDay);    // ftTime
std::string DateTimeText(double ms);           // ftDateTime: day number × 86 400 000 + ms of the day
std::string TimeStampText(const dbaccess::TSQLTimeStamp& ts);
// ftTimeStampOffset: the timestamp followed by "+HH:MM" or "-HH:MM".
std::string TimeStampOffsetText(const dbaccess::TSQLTimeStamp& ts, std::int16_t hours, std::int16_t minutes);

}  // namespace quillon::client
