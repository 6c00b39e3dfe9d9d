/*
 * Checks how the binary body of a statement request becomes SQL text and typed parameters. Bodies
 * are built with TRequestBody and the wire encoders, run through TStatementBody, and the resulting
 * variants or error messages are compared. A body is parsed in steps: construction makes the SQL
 * text available, TakeParams hands over the parameters, and in batch form ReadBatchRow then fills
 * that same list one row at a time. Errors surface at the matching step, so a text that is cut
 * short fails construction while an undecodable value fails TakeParams or the reading of its row.
 */
#include "remotedb/StatementBody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "client/RequestBody.h"
#include "common/Exception.h"

namespace quillon::dbaccess {
// GoogleTest finds this by argument-dependent lookup, which is why it stands in this namespace and
// not in the anonymous one below. The kind is printed because the integer 1 and the string "1"
// have the same text.
void PrintTo(const Variant& v, std::ostream* os) {
    *os << "kind " << static_cast<int>(v.GetKind()) << " \"" << v.ToText() << "\"";
}
}  // namespace quillon::dbaccess

namespace {

using namespace quillon::dbaccess;
using quillon::client::TRequestBody;
namespace wire = quillon::client::wire;
using quillon::remotedb::TStatementBody;

struct TDecoded {
    std::string Sql;
    TDBParamList Params;
};

// Braces evaluate left to right, so the text is read before the parameters are taken. With batch
// set, the parameters come back without row values, since no row is read here.
TDecoded Decode(const std::string& body, bool batch = false) {
    TStatementBody decoded(body, batch);
    return {decoded.Sql(), decoded.TakeParams()};
}

// The message of the quillon::Exception that decoding raises; "" when it succeeds.
std::string DecodeError(const std::string& body, bool batch = false) {
    try {
        Decode(body, batch);
    } catch (const quillon::Exception& e) {
        // A more specific kind of exception fails the test even if its message fits. One not
        // derived from quillon::Exception is not caught and fails the calling test.
        EXPECT_EQ(e.KindName(), "Exception");
        return e.what();
    }
    return "";
}

// The bytes go in as given, without regard to the type code, so callers can pair a code with a
// value that is too short, too long or out of range.
std::string SingleValue(std::uint8_t code, std::string_view bytes) {
    return TRequestBody::Single("select 1").Record("p", code).Value(bytes).Bytes();
}

// The ms argument is the time within the day, added to the whole days in milliseconds.
TDateTime At(int year, int month, int day, int ms = 0) {
    return TDateTime{DayNumberFromDate(year, month, day) * TDateTime::MsPerDay + ms};
}

struct TDecodeCase {
    std::string Label;
    std::uint8_t Code;
    std::string Bytes;
    // The type the decoded parameter reports. It differs from Code for the wire codes 200 and 201,
    // which become ftMemo and ftWideMemo.
    TFieldType Recorded;
    Variant Expected;
};

TEST(StatementBody, DecodesEveryTypeCode) {
    const TSQLTimeStamp ts{2024, 2, 29, 23, 59, 58, 999};
    const TSQLTimeStampOffset tso{-44, 12, 31, 1, 2, 3, 4, -5, 30};
    // Currency values are held in ten-thousandths, so 12.34565 becomes 123456.5 and rounds to the
    // even 123456, while 12.345651 lies past the half and gives 123457. Date-times round the same
    // way, to whole milliseconds. Day 1 is 1 January of year 1 and day 693594 is 30 December 1899,
    // the day on which a bare time is placed. Text under codes 16 and 39 ends at the first zero
    // unit and comes out as UTF-8. Surplus bytes after a fixed-size value are ignored.
    const std::vector<TDecodeCase> cases = {
        {"200 utf8 memo", 200, "Grüße", ftMemo, std::string("Grüße")},
        {"201 utf8 wide memo", 201, "Grüße", ftWideMemo, std::string("Grüße")},
        {"1 string", ftString, "abc", ftString, std::string("abc")},
        {"23 fixed char", ftFixedChar, "x y", ftFixedChar, std::string("x y")},
        {"35 guid", ftGuid, "{A-B}", ftGuid, std::string("{A-B}")},
        {"24 wide string", ftWideString, "€", ftWideString, std::string("€")},
        {"38 fixed wide char", ftFixedWideChar, "", ftFixedWideChar, std::string("")},
        {"1 invalid utf8 kept", ftString, "a\xff\xfe", ftString, std::string("a\xff\xfe")},
        {"15 blob", ftBlob, std::string("\0\1\2", 3), ftBlob, TBytes{0, 1, 2}},
        {"17 graphic", ftGraphic, "g", ftGraphic, TBytes{'g'}},
        {"18 fmt memo", ftFmtMemo, "", ftFmtMemo, TBytes{}},
        {"19 paradox ole", ftParadoxOle, "o", ftParadoxOle, TBytes{'o'}},
        {"20 dbase ole", ftDBaseOle, "d", ftDBaseOle, TBytes{'d'}},
        {"21 typed binary", ftTypedBinary, "t", ftTypedBinary, TBytes{'t'}},
        {"30 ora blob", ftOraBlob, "b", ftOraBlob, TBytes{'b'}},
        {"31 ora clob", ftOraClob, "c", ftOraClob, TBytes{'c'}},
        {"2 smallint", ftSmallint, wire::Int16(-2), ftSmallint, std::int32_t{-2}},
        {"3 integer", ftInteger, wire::Int32(-123456), ftInteger, std::int32_t{-123456}},
        {"3 integer with extra bytes", ftInteger, wire::Int32(7) + "zz", ftInteger, std::int32_t{7}},
        {"14 autoinc", ftAutoInc, wire::Int32(99), ftAutoInc, std::int32_t{99}},
        {"4 word", ftWord, wire::UInt16(65535), ftWord, std::int32_t{65535}},
        {"5 boolean false", ftBoolean, wire::UInt16(0), ftBoolean, false},
        {"5 boolean any bit true", ftBoolean, wire::UInt16(0x0100), ftBoolean, true},
        {"6 float", ftFloat, wire::Double(-2.5e300), ftFloat, -2.5e300},
        {"7 currency", ftCurrency, wire::Double(-12.5), ftCurrency, TCurrency{-125000}},
        {"8 bcd", ftBCD, wire::Bcd("-123.45"), ftBCD, TCurrency{-1234500}},
        {"8 bcd rounds half to even", ftBCD, wire::Bcd("12.34565"), ftBCD, TCurrency{123456}},
        {"8 bcd rounds up past half", ftBCD, wire::Bcd("12.345651"), ftBCD, TCurrency{123457}},
        {"8 bcd precision 0 is zero", ftBCD, std::string(34, '\0'), ftBCD, TCurrency{0}},
        {"9 date", ftDate, wire::Int32(693594), ftDate, At(1899, 12, 30)},
        {"9 date day 1", ftDate, wire::Int32(1), ftDate, At(1, 1, 1)},
        {"10 time", ftTime, wire::Int32(86399999), ftTime, At(1899, 12, 30, 86399999)},
        {"11 date-time", ftDateTime, wire::Double(wire::DateTimeMs(2024, 5, 6, 7, 8, 9, 10)), ftDateTime,
         At(2024, 5, 6, ((7 * 60 + 8) * 60 + 9) * 1000 + 10)},
        {"11 date-time half to even", ftDateTime, wire::Double(86400000.5), ftDateTime, TDateTime{86400000}},
        {"11 date-time half up to even", ftDateTime, wire::Double(86400001.5), ftDateTime, TDateTime{86400002}},
        {"16 8-bit memo to first zero", ftMemo, std::string("caf\xe9\0rest", 9), ftMemo, std::string("café")},
        {"22 cursor", ftCursor, "", ftCursor, std::int32_t{0}},
        {"25 largeint", ftLargeint, wire::Int64(std::numeric_limits<std::int64_t>::min()), ftLargeint,
         std::numeric_limits<std::int64_t>::min()},
        {"36 timestamp", ftTimeStamp, wire::TimeStamp(ts), ftTimeStamp, ts},
        {"37 fmt bcd unchanged", ftFMTBcd, wire::Bcd("-0012.3400"), ftFMTBcd, wire::BcdValue("-0012.3400")},
        {"39 utf16 memo to first zero unit", ftWideMemo, wire::Utf16LE("äb€") + std::string("\0\0x\0", 4),
         ftWideMemo, std::string("äb€")},
        {"39 odd trailing byte ignored", ftWideMemo, wire::Utf16LE("ab") + "c", ftWideMemo, std::string("ab")},
        {"42 longword", ftLongWord, wire::UInt32(4000000000u), ftLongWord, std::uint32_t{4000000000u}},
        {"43 shortint", ftShortint, wire::Int8(-5), ftShortint, std::int32_t{-5}},
        {"44 byte", ftByte, wire::UInt8(200), ftByte, std::int32_t{200}},
        {"49 timestamp offset", ftTimeStampOffset, wire::TimeStampOffset(tso), ftTimeStampOffset, tso},
        {"51 single", ftSingle, wire::Single(1.5f), ftSingle, 1.5},
    };
    for (const TDecodeCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const TDecoded decoded = Decode(SingleValue(c.Code, c.Bytes));
        // Must be an assertion that stops the test, because the lines below index the first
        // element.
        ASSERT_EQ(decoded.Params.size(), 1u);
        EXPECT_EQ(decoded.Params[0]->ParamName(), "p");
        EXPECT_EQ(decoded.Params[0]->ParamType(), c.Recorded);
        EXPECT_EQ(decoded.Params[0]->ArraySize(), 1u);
        EXPECT_EQ(decoded.Params[0]->ParamValue(), c.Expected);
    }
}

TEST(StatementBody, CurrencyRoundsTheExactProductHalfToEven) {
    // Amounts are multiplied by 10000. 0.03125 and 0.09375 are exact in binary and give the true
    // halves 312.5 and 937.5, which go to the even neighbours 312 and 938. The two largest amounts
    // still fit: 922337203685477.0 gives 9223372036854770000, just under the 64-bit maximum of
    // 9223372036854775807.
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {0.03125, 312},    {0.09375, 938},   {1.23456, 12346}, {-0.03125, -312}, {-0.09375, -938},
        {0.00005, 1},  // the double lies just above 0.00005: a product rounded to 0.5 would give 0
        {0.0, 0},          {-0.0, 0},        {5e-324, 0},      {922337203685477.0, 9223372036854770000},
        {-922337203685477.5, -9223372036854775000},
    };
    for (const auto& [amount, scaled] : cases) {
        SCOPED_TRACE(amount);
        const TDecoded decoded = Decode(SingleValue(ftCurrency, wire::Double(amount)));
        EXPECT_EQ(decoded.Params[0]->ParamValue(), Variant(TCurrency{scaled}));
    }
    // Doubles of this size are 0.125 apart, so 922337203685477.6 is stored as 922337203685477.625.
    // Times 10000 that is 9223372036854776250, just past the 64-bit maximum.
    for (double bad : {1e15, -1e15, 922337203685477.6, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(DecodeError(SingleValue(ftCurrency, wire::Double(bad))), "");
    }
}

TEST(StatementBody, RefusesValuesItCannotDecode) {
    // The timestamp messages show the day number, a point and the milliseconds within the day. A
    // time of 86400000 is one past the last valid millisecond and is reported with day 693594, the
    // day that bare times are placed on. The date-time 1000.0 is day 0 plus 1000 ms, hence
    // '0.1000'; the first valid day starts at 86400000.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {SingleValue(ftDate, wire::Int32(0)), "'0.0' ist kein gültiger Zeitstempel"},
        {SingleValue(ftDate, wire::Int32(-3)), "'-3.0' ist kein gültiger Zeitstempel"},
        {SingleValue(ftTime, wire::Int32(86400000)), "'693594.86400000' ist kein gültiger Zeitstempel"},
        {SingleValue(ftTime, wire::Int32(-1)), "'693594.-1' ist kein gültiger Zeitstempel"},
        {SingleValue(ftDateTime, wire::Double(0.0)), "'0.0' ist kein gültiger Zeitstempel"},
        {SingleValue(ftDateTime, wire::Double(1000.0)), "'0.1000' ist kein gültiger Zeitstempel"},
        {SingleValue(ftBCD, wire::BcdRecord(TBcd{3, 4, {}})), "BCD-Überlauf"},
        {SingleValue(ftBCD, wire::BcdRecord(TBcd{65, 0, {}})), "BCD-Überlauf"},
        {SingleValue(ftBCD, wire::BcdRecord(TBcd{61, 3, {}})), "BCD-Überlauf"},
        {SingleValue(ftUnknown, "x"), "Typ für Feld 'p' ist unbekannt"},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(DecodeError(body), message);
    }
    // Failures whose wording is our own.
    const std::vector<std::pair<std::string, std::string>> others = {
        {"negative date-time", SingleValue(ftDateTime, wire::Double(-1.0))},
        {"NaN date-time", SingleValue(ftDateTime, wire::Double(std::nan("")))},
        {"date-time beyond 64 bits", SingleValue(ftDateTime, wire::Double(1e19))},
        {"bcd beyond currency", SingleValue(ftBCD, wire::Bcd("1000000000000000"))},
        {"bcd non-digit", SingleValue(ftBCD, wire::BcdRecord(TBcd{2, 0, {0x1A}}))},
        {"integer of 3 bytes", SingleValue(ftInteger, "abc")},
        {"smallint of 1 byte", SingleValue(ftSmallint, "a")},
        {"double of 7 bytes", SingleValue(ftFloat, "1234567")},
        {"timestamp of 15 bytes", SingleValue(ftTimeStamp, std::string(15, '\0'))},
        {"timestamp offset of 16 bytes", SingleValue(ftTimeStampOffset, std::string(16, '\0'))},
        {"bcd of 33 bytes", SingleValue(ftFMTBcd, std::string(33, '\0'))},
    };
    // Any message will do here. The short values are one byte under their width, such as 3 of 4
    // for an integer or 33 of 34 for a BCD, and unlike surplus bytes they are refused.
    // 1000000000000000 as currency would need 10 to the 19th, which exceeds 64 bits, as does the
    // date-time 1e19.
    for (const auto& [label, body] : others) {
        SCOPED_TRACE(label);
        EXPECT_NE(DecodeError(body), "");
    }
}

TEST(StatementBody, BcdWithManyDigitsStillRoundsToCurrency) {
    // 63 digits, 4 of them decimals, almost all leading zeros: within the limits and the range.
    std::string decimal(57, '0');
    decimal += "12.3456";
    const TDecoded decoded = Decode(SingleValue(ftBCD, wire::Bcd(decimal)));
    EXPECT_EQ(decoded.Params[0]->ParamValue(), Variant(TCurrency{123456}));
    // 60 digits after the point: every dropped digit counts for the rounding.
    const std::string tiny = "0.00005" + std::string(53, '0') + "1";
    // Scaled by 10000 this is a hair above 0.5, so it rounds up to 1. If the far digits were
    // dropped first, an exact half would remain and round to the even 0.
    EXPECT_EQ(Decode(SingleValue(ftBCD, wire::Bcd(tiny))).Params[0]->ParamValue(), Variant(TCurrency{1}));
}

TEST(StatementBody, RefusesUndecodableCodesButAcceptsTheirNulls) {
    for (int code = 0; code < 256; ++code) {
        // Has to list the same codes as the table in DecodesEveryTypeCode, plus nothing else: a
        // code that becomes decodable must be added to both, or the refusal expected below fails.
        const bool decodable = code == 1 || (code >= 2 && code <= 11) || code == 14 ||
                               (code >= 15 && code <= 25) || code == 30 || code == 31 ||
                               (code >= 35 && code <= 39) || (code >= 42 && code <= 44) || code == 49 ||
                               code == 51 || code == 200 || code == 201;
        // Code 0 is left out because a value of unknown type has a message of its own, checked in
        // RefusesValuesItCannotDecode.
        if (decodable || code == 0) continue;
        SCOPED_TRACE(code);
        const auto c = static_cast<std::uint8_t>(code);
        // Eight bytes are enough for an integer or a double, so the refusal is due to the code and
        // not to a short value.
        EXPECT_EQ(DecodeError(SingleValue(c, "12345678")), "Der Typ von Feld 'p' wird nicht unterstützt");
        // A null needs no decoding, so the same code passes and is kept as the parameter's type,
        // even where no field type has that number.
        const TDecoded decoded = Decode(TRequestBody::Single("").Null("p", c).Bytes());
        ASSERT_EQ(decoded.Params.size(), 1u);
        EXPECT_TRUE(decoded.Params[0]->ParamValue().IsEmpty());
        EXPECT_EQ(static_cast<int>(decoded.Params[0]->ParamType()), code);
    }
}

TEST(StatementBody, ReadsTheRecordsOfTheSingleForm) {
    // Parameters stay in record order and are not merged by name: "a" occurs twice and one name is
    // empty. The null in the second record still announces a length of 5, and its bytes must be
    // skipped or the records after it would be read from the wrong offset.
    const std::string body = TRequestBody::Single("update t set a = :a where b = ?")
                                 .Integer("a", 1)
                                 .Record("", ftInteger).NullValue(5)
                                 .Text("a", "second a")
                                 .Null("z", ftUnknown)
                                 .Bytes();
    const TDecoded decoded = Decode(body);
    EXPECT_EQ(decoded.Sql, "update t set a = :a where b = ?");
    ASSERT_EQ(decoded.Params.size(), 4u);
    EXPECT_EQ(decoded.Params[0]->ParamValue(), Variant(std::int32_t{1}));
    EXPECT_EQ(decoded.Params[1]->ParamName(), "");
    EXPECT_TRUE(decoded.Params[1]->ParamValue().IsEmpty());
    EXPECT_EQ(decoded.Params[2]->ParamName(), "a");
    EXPECT_EQ(decoded.Params[2]->ParamValue(), Variant("second a"));
    EXPECT_EQ(decoded.Params[3]->ParamType(), ftUnknown);
    EXPECT_TRUE(decoded.Params[3]->ParamValue().IsEmpty());
}

TEST(StatementBody, BodiesWithoutParameters) {
    // A body of no bytes at all counts as empty SQL, whereas one of 2 bytes is refused as a
    // truncated length in RefusesMalformedBodies.
    const TDecoded empty = Decode("");
    EXPECT_EQ(empty.Sql, "");
    EXPECT_TRUE(empty.Params.empty());
    const TDecoded sqlOnly = Decode(TRequestBody::Single("select 1 from rdb$database").Bytes());
    EXPECT_EQ(sqlOnly.Sql, "select 1 from rdb$database");
    EXPECT_TRUE(sqlOnly.Params.empty());
    EXPECT_TRUE(Decode(TRequestBody::Single("").Bytes()).Params.empty());
}

TEST(StatementBody, TheSqlTextOutlivesAMalformedParameterSection) {
    // The statement gets its text first; the parameters' error fails its operation afterwards.
    const std::string body = TRequestBody::Single("select :a").Integer("a", 1).Date("d", 0).Integer("b", 2).Bytes();
    // Day number 0 is well framed but not a valid date, so construction succeeds and the error
    // waits until TakeParams. The length 10 before only 3 bytes, further down, leaves no text to
    // hand out and fails construction itself.
    TStatementBody decoded(body, false);
    EXPECT_EQ(decoded.Sql(), "select :a");
    EXPECT_THROW(decoded.TakeParams(), quillon::Exception);
    EXPECT_THROW(TStatementBody(wire::Int32(10) + "abc", false), quillon::Exception);
}

// The body is laid out by parameter, with the values of all rows together in each record. Reading
// a row therefore collects one value from each record: the second row is 20, "zwei" and day 3.
TEST(StatementBody, BatchRowsAreDecodedOneAtATime) {
    // The framing of every entry is checked up front; a value that does not decode fails its own
    // row only, after the rows before it.
    const std::string body = TRequestBody::Batch("insert into t values (:id, :name, :day)", 3)
                                 .Record("id", ftInteger).Value(wire::Int32(10)).Value(wire::Int32(20)).Value(wire::Int32(30))
                                 .Record("name", 200).NullValue(3).Value("zwei").Value("drei")
                                 .Record("day", ftDate).Value(wire::Int32(2)).Value(wire::Int32(3)).Value(wire::Int32(0))
                                 .Bytes();
    TStatementBody decoded(body, true);
    EXPECT_EQ(decoded.BatchRows(), 3u);
    // Supplies names and types with empty values. The same list is then passed to each
    // ReadBatchRow call, which replaces the values in place.
    TDBParamList row = decoded.TakeParams();
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[1]->ParamName(), "name");
    EXPECT_EQ(row[1]->ParamType(), ftMemo);
    for (const auto& p : row) EXPECT_TRUE(p->ParamValue().IsEmpty());

    // The first name is a null that still announces 3 bytes; "zwei" in the next row shows that
    // they were skipped.
    decoded.ReadBatchRow(row);
    EXPECT_EQ(row[0]->ParamValue(), Variant(std::int32_t{10}));
    EXPECT_TRUE(row[1]->ParamValue().IsEmpty());
    decoded.ReadBatchRow(row);
    EXPECT_EQ(row[0]->ParamValue(), Variant(std::int32_t{20}));
    EXPECT_EQ(row[1]->ParamValue(), Variant("zwei"));
    EXPECT_THROW(decoded.ReadBatchRow(row), quillon::Exception);  // day number 0
}

TEST(StatementBody, BatchOfSizeZeroReadsNamesAndCodesOnly) {
    const std::string body = TRequestBody::Batch("x", 0).Record("a", ftInteger).Record("b", ftUnknown).Bytes();
    // With zero rows there are no values to decode, so even the ftUnknown record passes.
    TStatementBody decoded(body, true);
    EXPECT_EQ(decoded.BatchRows(), 0u);
    const TDBParamList records = decoded.TakeParams();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]->ParamName(), "b");
    EXPECT_EQ(TStatementBody(TRequestBody::Batch("x", 0).Bytes(), true).BatchRows(), 1u);  // no record: one run
}

TEST(StatementBody, RefusesMalformedBodies) {
    const auto sql = [] { return TRequestBody::Single("select 1"); };
    // Cuts off the 4-byte length of the empty SQL text, leaving a bare, valid record that can be
    // appended after another text.
    const std::string okRecord = TRequestBody::Single("").Integer("p", 1).Bytes().substr(4);
    struct TCase {
        std::string Label;
        std::string Body;
        bool Batch = false;
        // Left empty, the case accepts any error message.
        std::string Message = "";  // after "Malformed statement body: ", where the case pins it
    };
    // Offsets count from the start of the body. "select 1" takes 4 + 8 bytes, so the first name
    // length is at 12; with the name "p", the type code and the null flag after it, the value
    // length is at 19. In the last case the header, the SQL text "x" and the record's name and
    // code fill 15 bytes, and two values of 1 + 4 + 4 bytes bring that to 33, where the third null
    // flag is due. The huge array size is refused by comparing it with the bytes left.
    const std::vector<TCase> cases = {
        {"truncated SQL length", std::string("\x05\x00", 2), false, "needs 4 bytes at offset 0 but only 2 are left"},
        {"negative SQL length", wire::Int32(-1)},
        {"SQL length beyond the body", wire::Int32(10) + "abc"},
        {"1 trailing byte", sql().Raw(okRecord).Raw("\x01").Bytes()},
        {"2 trailing bytes", sql().Raw(okRecord).Raw("\x01\x00").Bytes()},
        {"3 trailing bytes", sql().Raw(std::string("\0\0\0", 3)).Bytes()},
        {"name length beyond the body", sql().Raw(wire::Int32(100) + "p").Bytes()},
        {"negative name length", sql().Raw(wire::Int32(-4) + "pppp").Bytes(), false,
         "name length -4 at offset 12 is negative"},
        {"missing type code", sql().Raw(wire::Int32(1) + "p").Bytes()},
        {"missing null flag", sql().Record("p", ftInteger).Bytes()},
        {"truncated value length", sql().Record("p", ftInteger).Raw(std::string("\0\4\0", 3)).Bytes()},
        {"negative value length", sql().Record("p", ftInteger).Raw(std::string(1, '\0') + wire::Int32(-1)).Bytes()},
        {"most negative value length",
         sql().Record("p", ftBlob).Raw(std::string(1, '\0') + wire::Int32(INT32_MIN)).Bytes()},
        {"value length beyond the body",
         sql().Record("p", ftBlob).Raw(std::string(1, '\0') + wire::Int32(9) + "12345678").Bytes(), false,
         "value length 9 at offset 19 exceeds the 8 bytes left"},
        {"null value length beyond the body", sql().Record("p", ftBlob).Raw("\x01" + wire::Int32(9)).Bytes()},
        {"batch without array size", sql().Bytes(), true},
        {"batch with negative array size", TRequestBody::Batch("x", -1).Bytes(), true, "array size -1 is negative"},
        {"batch with huge array size", TRequestBody::Batch("x", INT32_MAX).Record("p", ftInteger)
                                           .Value(wire::Int32(1)).Bytes(), true,
         "parameter 'p' announces 2147483647 values but only 9 bytes are left"},
        {"batch with fewer values than rows",
         TRequestBody::Batch("x", 3).Record("p", ftInteger).Value(wire::Int32(1)).Value(wire::Int32(2)).Bytes(),
         true, "needs 1 bytes at offset 33 but only 0 are left"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string message = DecodeError(c.Body, c.Batch);
        // Checked for all cases, since an empty message means that decoding succeeded.
        EXPECT_NE(message, "");
        if (!c.Message.empty()) {
            EXPECT_EQ(message, "Malformed statement body: " + c.Message);
        }
    }
}

}  // namespace
