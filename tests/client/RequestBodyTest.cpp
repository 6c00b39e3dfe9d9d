/*
 * Checks the bytes that the request encoder produces, from single values up to whole request
 * bodies. The wire functions are compared with literal byte strings, decimal text is checked
 * through the record it parses into, and the last test chains the TRequestBody calls to pin the
 * order of SQL text, parameter descriptions and values.
 */
#include "client/RequestBody.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillon::client {
namespace {

using namespace std::string_literals;

TEST(RequestBody, ValueBytesAreLittleEndian) {
    // The s suffix builds each expected string with its full length, so zero bytes inside it
    // count. In the timestamp 2024 is 0x07E8 and is sent as E8 07. Year to second take two bytes
    // each, and the 123 milliseconds take four, which makes 16.
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"Int16", wire::Int16(-2), "\xFE\xFF"s},
        {"UInt16", wire::UInt16(0x0102), "\x02\x01"s},
        {"Int32", wire::Int32(0x01020304), "\x04\x03\x02\x01"s},
        {"Int32 negative", wire::Int32(-1), "\xFF\xFF\xFF\xFF"s},
        {"Int64", wire::Int64(0x0102030405060708), "\x08\x07\x06\x05\x04\x03\x02\x01"s},
        {"Single", wire::Single(1.0f), "\x00\x00\x80\x3F"s},
        {"Double", wire::Double(-2.0), "\x00\x00\x00\x00\x00\x00\x00\xC0"s},
        {"Boolean", wire::Boolean(true), "\x01\x00"s},
        {"TimeStamp", wire::TimeStamp({2024, 2, 29, 23, 59, 58, 123}),
         "\xE8\x07\x02\x00\x1D\x00\x17\x00\x3B\x00\x3A\x00\x7B\x00\x00\x00"s},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.name;
}

TEST(RequestBody, DecimalTextBecomesTheDecimalRecord) {
    // Precision counts the digits as written and scale those after the point, so the trailing
    // zeros of -123.4500 are kept: seven digits, four of them places. A sign, a missing whole part
    // or a bare final point adds no digit.
    const struct {
        std::string_view text;
        int precision;
        int scale;
        bool negative;
        const char* digits;
    } cases[] = {
        {"-123.4500", 7, 4, true, "1234500"},
        {"0", 1, 0, false, "0"},
        {"+.5", 1, 1, false, "5"},
        {"42.", 2, 0, false, "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const dbaccess::TBcd bcd = wire::BcdValue(c.text);
        EXPECT_EQ(bcd.Precision, c.precision);
        EXPECT_EQ(bcd.Scale(), c.scale);
        EXPECT_EQ(bcd.Negative(), c.negative);
        std::string digits;
        for (int i = 0; i < bcd.Precision; ++i) digits += static_cast<char>('0' + bcd.Digit(i));
        EXPECT_EQ(digits, c.digits);
    }
    // The size does not depend on the value: one byte of precision, one of sign and scale, and 32
    // bytes that hold 64 digits, two to a byte.
    EXPECT_EQ(wire::Bcd("-1.5").size(), 34u);
}

TEST(RequestBody, TextThatIsNoDecimalIsRefused) {
    // A text needs at least one digit and may have one sign in front and one point. Exponents and
    // blanks are refused too.
    for (std::string_view text : {"", "-", ".", "1.2.3", "12a", "1e5", " 1", "--1"}) {
        EXPECT_THROW(wire::BcdValue(text), ECodecError) << '"' << text << '"';
    }
    // The record has room for 64 digits, so 64 nines are the longest number of this kind and one
    // more must throw.
    EXPECT_NO_THROW(wire::BcdValue(std::string(64, '9')));
    EXPECT_THROW(wire::BcdValue(std::string(65, '9')), ECodecError);
}

TEST(RequestBody, SingleAndBatchBodiesHaveTheirLayout) {
    // Text and values carry a four-byte length in front. The s on the last piece covers the whole
    // joined literal, so the zero bytes of the earlier pieces survive.
    EXPECT_EQ(TRequestBody::Single("sel").Integer("id", 7).Bytes(),
              "\x03\x00\x00\x00sel"                   // SQL text
              "\x02\x00\x00\x00id\x03"                // name, ftInteger
              "\x00\x04\x00\x00\x00\x07\x00\x00\x00"s);  // not null, 4 value bytes

    // A batch adds the array size after the SQL text and describes the parameter once, before the
    // values of its rows. A null keeps its length and that many filler bytes.
    EXPECT_EQ(TRequestBody::Batch("q", 2).Record("", dbaccess::ftInteger).Value(wire::Int32(1)).NullValue(2).Bytes(),
              "\x01\x00\x00\x00q"
              "\x02\x00\x00\x00"                      // array size
              "\x00\x00\x00\x00\x03"                  // unnamed, ftInteger
              "\x00\x04\x00\x00\x00\x01\x00\x00\x00"  // row 1: 1
              "\x01\x02\x00\x00\x00\x5A\x5A"s);       // row 2: null with 2 filler bytes
}

}  // namespace
}  // namespace quillon::client
