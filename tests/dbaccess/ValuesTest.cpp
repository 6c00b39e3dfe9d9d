// Values the wire formats carry: day numbers, decimal records, GUID texts, variants.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "common/Exception.h"
#include "dbaccess/Guid.h"
#include "dbaccess/Values.h"
#include "dbaccess/Variant.h"

using namespace quillon::dbaccess;

TEST(DayNumber, KnownDaysAndRoundTrip) {
    struct Case { int y, m, d; std::int64_t day; };
    // Day 1 is 0001-01-01. The other cases take 1899-12-30, the start of the Unix epoch, a leap
    // day in a century year and the last day with a four-digit year, each converted in both
    // directions.
    for (auto c : {Case{1, 1, 1, 1}, Case{1899, 12, 30, 693594}, Case{1970, 1, 1, 719163},
                   Case{2000, 2, 29, 730179}, Case{9999, 12, 31, 3652059}}) {
        EXPECT_EQ(DayNumberFromDate(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        DateFromDayNumber(c.day, y, m, d);
        EXPECT_EQ(std::tie(y, m, d), std::tie(c.y, c.m, c.d));
    }
}

TEST(Bcd, NormalisedRecordAndBack) {
    // The first argument is the value without its point: -123450 with scale 4 is -12.3450. The
    // third is the number of digits the record must hold, filled up with leading zeros.
    TBcd bcd = BcdFromScaled(-123450, 4, 18);  // -12.3450 as NUMERIC(18,4)
    EXPECT_EQ(bcd.Precision, 18);
    // The top bit is the sign and the low bits are the scale, so a negative number with four
    // places gives 0x84.
    EXPECT_EQ(bcd.SignSpecialPlaces, 0x80 | 4);
    EXPECT_EQ(BcdToString(bcd), "-12.3450");
    EXPECT_EQ(BcdToScaled(bcd, 4), -123450);
    // Asking for more places than the record has multiplies: from 4 to 6 places the value grows by
    // 100.
    EXPECT_EQ(BcdToScaled(bcd, 6), -12345000);
    // 18 digits: twelve zeros, then 1 2 3 4 5 0, two to a byte, high half first.
    EXPECT_EQ(bcd.Fraction[5], 0x00);
    // Bytes 0 to 5 hold the twelve leading zeros, so the first real digit starts here. The 18
    // digits end with byte 8, and byte 9 stays zero.
    EXPECT_EQ(bcd.Fraction[6], 0x12);
    EXPECT_EQ(bcd.Fraction[7], 0x34);
    EXPECT_EQ(bcd.Fraction[8], 0x50);
    EXPECT_EQ(bcd.Fraction[9], 0x00);
    EXPECT_THROW(BcdFromScaled(1000, 0, 3), quillon::Exception);  // needs 4 digits
}

TEST(Bcd, RoundsHalfToEvenWhenDroppingDigits) {
    struct Case { __int128 scaled; int scale; int target; __int128 expected; };
    // 0.03125 lies midway and goes to 0.0312, as 2 is even, while 0.09375 goes up to 0.0938. The
    // sign makes no difference: -2.5 becomes -2. Where the dropped part is not exactly half,
    // ordinary rounding applies, so 1.23456 becomes 1.2346 and 2.501 becomes 2.5.
    for (auto c : {Case{3125, 5, 4, 312}, Case{9375, 5, 4, 938}, Case{123456, 5, 4, 12346},
                   Case{-25, 1, 0, -2}, Case{35, 1, 0, 4}, Case{2501, 3, 1, 25}}) {
        EXPECT_EQ(BcdToScaled(BcdFromScaled(c.scaled, c.scale, 20), c.target), c.expected);
    }
    TBcd zero;  // precision 0 is the value zero
    EXPECT_EQ(BcdToScaled(zero, 4), 0);
    EXPECT_EQ(BcdToString(zero), "0");
}

TEST(Bcd, DigitsOfEveryWidthFillTheRecord) {
    // Kept in 128 bits because the table also negates it, and the result, 9223372036854775808,
    // does not fit in 64.
    constexpr __int128 kInt64Min = INT64_MIN;
    // Written as 10^15 times 10^15, since C++ has no integer literal this large. The product has
    // 31 digits.
    const __int128 e30 = static_cast<__int128>(1'000'000'000'000'000) * 1'000'000'000'000'000;
    struct Case { __int128 scaled; int scale; int precision; const char* text; };
    // Zero keeps its places and prints as 0.00, and leading zeros needed to reach the precision do
    // not show in the text. The last case uses its 31 digits in full, beyond what 64-bit
    // arithmetic could carry.
    for (auto c : {Case{0, 2, 5, "0.00"}, Case{7, 0, 1, "7"}, Case{kInt64Min, 4, 19, "-922337203685477.5808"},
                   Case{-kInt64Min, 0, 20, "9223372036854775808"}, Case{e30 + 5, 1, 31, "100000000000000000000000000000.5"}}) {
        const TBcd bcd = BcdFromScaled(c.scaled, c.scale, c.precision);
        EXPECT_EQ(bcd.Precision, c.precision);
        EXPECT_EQ(BcdToString(bcd), c.text);
        EXPECT_EQ(BcdToScaled(bcd, c.scale), c.scaled);
    }
    EXPECT_THROW(BcdFromScaled(kInt64Min, 0, 18), quillon::Exception);  // 19 digits
    EXPECT_THROW(BcdFromScaled(e30, 0, 30), quillon::Exception);         // 31 digits
}

TEST(Guid, ParseAndFormat) {
    auto g = TGUID::ParseBraced("{e55d4bcc-63a5-4c76-93c4-3AF77B00F20D}");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->ToString(), "E55D4BCC-63A5-4C76-93C4-3AF77B00F20D");
    EXPECT_EQ(g->ToBracedString(), "{E55D4BCC-63A5-4C76-93C4-3AF77B00F20D}");
    // In turn: no braces, one digit too few, a plus where a dash belongs, and a letter that is no
    // hex digit.
    for (const char* bad : {"E55D4BCC-63A5-4C76-93C4-3AF77B00F20D", "{E55D4BCC-63A5-4C76-93C4-3AF77B00F20}",
                            "{E55D4BCC+63A5-4C76-93C4-3AF77B00F20D}", "{G55D4BCC-63A5-4C76-93C4-3AF77B00F20D}"}) {
        EXPECT_FALSE(TGUID::ParseBraced(bad).has_value()) << bad;
    }
    // The first three groups are stored with their low byte first, so 04 03 02 01 reads 01020304;
    // the last eight bytes appear in their stored order.
    const std::uint8_t bytes[16] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07,
                                    0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    EXPECT_EQ(TGUID::FromBytes(bytes).ToString(), "01020304-0506-0708-090A-0B0C0D0E0F10");
}

TEST(Guid, RandomIdsHaveTheExactFormAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = NewGuidString();
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t k = 0; k < id.size(); ++k) {
            // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12. The other
            // places must hold hex digits, with letters in upper case.
            bool dash = k == 8 || k == 13 || k == 18 || k == 23;
            EXPECT_TRUE(dash ? id[k] == '-' : std::isxdigit(static_cast<unsigned char>(id[k])) &&
                                                  !std::islower(static_cast<unsigned char>(id[k])))
                << id;
        }
        seen.insert(id);
    }
    // A set drops duplicates, so a repeated id would leave fewer than 200 entries.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Variant, TextAndNumberForms) {
    struct Case { Variant v; std::string text; };
    // Currency counts ten-thousandths, so 12345 is 1.2345. The offset 3,723,004 ms is 1 h, 2 min,
    // 3 s and 4 ms; the milliseconds are left out when they are zero, as the next date shows.
    const Case cases[] = {
        {Variant(), ""}, {Variant::Null(), ""}, {Variant(std::int32_t{-5}), "-5"},
        {Variant(std::int64_t{1} << 40), "1099511627776"}, {Variant(0.5), "0.5"},
        {Variant(TCurrency{12345}), "1.2345"}, {Variant(true), "True"},
        {Variant(TDateTime{693594 * TDateTime::MsPerDay + 3'723'004}), "1899-12-30 01:02:03.004"},
        {Variant(TDateTime{693594 * TDateTime::MsPerDay}), "1899-12-30 00:00:00"},
        {Variant("abc"), "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.ToText(), c.text);
    EXPECT_DOUBLE_EQ(Variant(TCurrency{-15000}).ToNumber(), -1.5);
    EXPECT_DOUBLE_EQ(Variant("2.25").ToNumber(), 2.25);
    EXPECT_THROW(Variant("x").ToNumber(), quillon::Exception);
    // Empty and Null have the same text but are different states, and code that tests for Null
    // does not catch an empty variant.
    EXPECT_FALSE(Variant().IsNull());
    EXPECT_NE(Variant(), Variant::Null());
}
