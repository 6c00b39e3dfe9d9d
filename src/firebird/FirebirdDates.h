#pragma once
// Firebird's date and time counts against the layer's day numbers: ISC_DATE counts days from
// 1858-11-17, ISC_TIME ten-thousandths of a second since midnight.

#include <cstdint>

#include "dbaccess/Values.h"

namespace quillon::firebird::fb {

inline std::int64_t IscDateOrigin() noexcept {
    static const std::int64_t origin = dbaccess::DayNumberFromDate(1858, 11, 17);
    return origin;
}
inline std::int64_t DayNumberFromIscDate(std::int32_t date) noexcept { return date + IscDateOrigin(); }
inline std::int32_t IscDateFromDayNumber(std::int64_t day) noexcept {
    return static_cast<std::int32_t>(day - IscDateOrigin());
}
inline std::int32_t MsFromIscTime(std::uint32_t time) noexcept {
    return static_cast<std::int32_t>(time / 10);
}
inline std::uint32_t IscTimeFromMs(std::int32_t ms) noexcept { return static_cast<std::uint32_t>(ms) * 10; }

}  // namespace quillon::firebird::fb
