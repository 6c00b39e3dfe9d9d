// The driver's query over a real embedded Firebird database: the column-type mapping with the
// row layout of every type, binding of every value kind, parameter markers and the dataset walk.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "FirebirdTestSupport.h"
#include "common/Exception.h"
#include "firebird/FirebirdConnection.h"
#include "firebird/FirebirdQuery.h"
#include "text/Unicode.h"

using namespace quillon::dbaccess;
using namespace quillon::firebird;
using quillon::Exception;
using quillon::testfb::BindParam;
using quillon::testfb::TTestDatabase;

namespace {

// Drives one query object against an embedded database whose single table has columns of many
// types: the tests insert rows, read them back as raw bytes or variants, and compare. The
// table-driven tests build their statements from a column name, so a case only has to name a
// column of this table. The database is created once for the suite and emptied before each test,
// while connection and query are new each time. Small byte-building helpers spell out the expected
// row layouts without using the driver's own encoding.
const std::vector<std::string> kTypesDdl = {
    "create table t (id integer not null primary key,"
    " c_small smallint, c_int integer, c_big bigint,"
    " c_num numeric(9,2), c_dec decimal(18,4), c_num4 numeric(4,1),"
    " c_float float, c_double double precision,"
    " c_date date, c_time time, c_ts timestamp, c_bool boolean,"
    " c_char char(5), c_varchar varchar(10), c_win varchar(6) character set win1252,"
    " c_oct char(4) character set octets, c_voct varchar(6) character set octets,"
    " c_memo blob sub_type text, c_blob blob sub_type binary)"};

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes as they lie in memory, so the result is little-endian on a little-endian host.
// The template argument fixes the width: LE<std::int16_t>(-2) gives FE FF, LE<double>(1.5) gives
// eight bytes.
template <class T>
Bytes LE(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// The 34-byte decimal record written out by hand: precision, sign and scale, digits.
Bytes Decimal(int precision, bool negative, int scale, const std::string& digits) {
    Bytes b(34, 0);
    b[0] = static_cast<std::uint8_t>(precision);
    // The sign takes the top bit and the scale the bits below it: a negative number of scale 4
    // gives 0x84. The scale must stay below 128 to leave the sign bit alone.
    b[1] = static_cast<std::uint8_t>((negative ? 0x80 : 0) | scale);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        auto d = static_cast<std::uint8_t>(digits[i] - '0');
        // Two digits share a byte, the first in the high half: "32767" fills bytes 2 to 4 with 32
        // 76 70, the last low half staying zero. The 32 bytes after the header hold at most 64
        // digits.
        b[2 + i / 2] |= (i % 2 == 0) ? static_cast<std::uint8_t>(d << 4) : d;
    }
    return b;
}

// Lays text out as UTF-16 code units, low byte first, zero-filled up to `units`. For fixed fields
// callers pass the field size plus one, so size 20 gives 21 units and a zero unit ends even a full
// value; for memo content they pass the exact length. `units` must not be less than s.size(), or
// the loop writes past the buffer.
Bytes Wide(const std::u16string& s, std::size_t units) {
    Bytes b(2 * units, 0);
    for (std::size_t i = 0; i < s.size(); ++i) {
        b[2 * i] = static_cast<std::uint8_t>(s[i] & 0xFF);
        b[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
    }
    return b;
}

// Nothing is put between the parts, so the timestamp case comes to 2 + 5 * 2 + 4 = 16 bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What the field writes: the blob content for blobs, the fixed layout otherwise.
Bytes Written(TDBField& f) {
    if (f.IsBlob()) return f.BlobContent();
    // GetData is handed no length, so the buffer has to be sized by DataSize() first. Returning
    // all of it lets the comparison cover the padding after short values too.
    Bytes b(static_cast<std::size_t>(f.DataSize()), 0);
    f.GetData(b.data());
    return b;
}

// gtest builds a new fixture object for every test. `query_` holds a pointer to `connection_`, so
// it is declared after it and destroyed before it.
class FirebirdQueryTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, which the initializer of `connection_` relies
    // on when it dereferences `db_`.
    static void SetUpTestSuite() { db_ = new TTestDatabase(kTypesDdl); }
    static void TearDownTestSuite() { delete db_; }

    void SetUp() override {
        // Several tests insert a row with id 1 or select without a condition, so rows left by an
        // earlier test would break the primary key or the expected results.
        db_->Execute("delete from t");
        connection_.Attach();
    }

    static TTestDatabase* db_;
    TFirebirdConnection connection_{db_->ConnectionParams()};
    TFirebirdQuery query_{&connection_};
};
TTestDatabase* FirebirdQueryTest::db_ = nullptr;

// `Literal` is pasted into the insert as SQL text, so strings, dates and times bring their own
// quotes. `Layout` is compared byte for byte with what Written() returns.
struct TColumnCase {
    const char* Column;
    const char* Literal;
    TFieldType Type;
    int Precision;
    int Size;
    Bytes Layout;
};

TEST_F(FirebirdQueryTest, EveryColumnTypeReadsWithItsMappingAndRowLayout) {
    // Decimals are written with all digits of their precision and scale, so 1234.5 in NUMERIC(9,2)
    // becomes 000123450. A time is its milliseconds since midnight: 13:14:15.678 is 47655 * 1000 +
    // 678. Variable bytes start with a two-byte length, so two bytes in a six-byte column give 02
    // 00, the data and four zeros.
    const std::vector<TColumnCase> cases = {
        {"c_small", "-2", ftSmallint, 0, 0, LE<std::int16_t>(-2)},
        {"c_int", "123456", ftInteger, 0, 0, LE<std::int32_t>(123456)},
        {"c_big", "1234567890123", ftLargeint, 0, 0, LE<std::int64_t>(1234567890123)},
        {"c_num", "1234.5", ftFMTBcd, 9, 2, Decimal(9, false, 2, "000123450")},
        {"c_dec", "-0.0001", ftFMTBcd, 18, 4, Decimal(18, true, 4, "000000000000000001")},
        // NUMERIC(4,1) is stored as SMALLINT and holds five digits: none is dropped.
        {"c_num4", "3276.7", ftFMTBcd, 4, 1, Decimal(5, false, 1, "32767")},
        {"c_float", "1.5", ftFloat, 0, 0, LE<double>(1.5)},
        {"c_double", "-2.25", ftFloat, 0, 0, LE<double>(-2.25)},
        {"c_date", "'2024-02-29'", ftDate, 0, 0, LE<std::int32_t>(693594 + 45351)},
        {"c_time", "'13:14:15.678'", ftTime, 0, 0, LE<std::int32_t>(47655678)},
        {"c_ts", "'2024-02-29 13:14:15.678'", ftTimeStamp, 0, 0,
         Concat({LE<std::int16_t>(2024), LE<std::uint16_t>(2), LE<std::uint16_t>(29),
                 LE<std::uint16_t>(13), LE<std::uint16_t>(14), LE<std::uint16_t>(15),
                 LE<std::uint32_t>(678)})},
        {"c_bool", "true", ftBoolean, 0, 0, LE<std::uint16_t>(1)},
        // UTF8 columns hold characters outside the BMP, two UTF-16 code units each: the size
        // counts code units. A single-byte column keeps its declared length.
        {"c_char", "'ab'", ftFixedWideChar, 0, 10, Wide(u"ab   ", 11)},
        {"c_varchar", "'Grüße €'", ftWideString, 0, 20, Wide(u"Grüße €", 21)},
        {"c_win", "'Grüße'", ftWideString, 0, 6, Wide(u"Grüße", 7)},
        {"c_oct", "x'01020304'", ftBytes, 0, 4, Bytes{1, 2, 3, 4}},
        {"c_voct", "x'0A0B'", ftVarBytes, 0, 6, Bytes{2, 0, 0x0A, 0x0B, 0, 0, 0, 0}},
        {"c_memo", "'Text ä'", ftWideMemo, 0, 0, Wide(u"Text ä", 6)},
        {"c_blob", "x'00FF'", ftBlob, 0, 0, Bytes{0x00, 0xFF}},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Column);
        ++id;
        db_->Execute("insert into t (id, " + std::string(c.Column) + ") values (" +
                     std::to_string(id) + ", " + c.Literal + ")");
        query_.SetCommandText("select " + std::string(c.Column) + " from t where id = " +
                              std::to_string(id));
        query_.Open();
        ASSERT_FALSE(query_.Eof());
        ASSERT_EQ(query_.FieldCount(), 1u);
        TDBField& f = query_.Field(0);
        // Firebird stores unquoted identifiers in upper case, so c_small comes back as C_SMALL.
        // The cast to unsigned char keeps std::toupper defined for negative char values.
        EXPECT_EQ(f.Def().Name, [&] {
            std::string upper = c.Column;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return upper;
        }());
        EXPECT_EQ(f.Def().DataType, c.Type);
        EXPECT_EQ(f.Def().Precision, c.Precision);
        EXPECT_EQ(f.Def().Size, c.Size);
        // Of the table's columns `id` alone is declared not null, and no case selects it.
        EXPECT_FALSE(f.Def().Required);
        EXPECT_FALSE(f.IsNull());
        EXPECT_EQ(Written(f), c.Layout);
        query_.Next();
        EXPECT_TRUE(query_.Eof());
        // A different command text is refused while the query is open, so each round has to close
        // it before the next one sets its own.
        query_.Close();
    }
}

// `ParamType` may differ from the type of the column: "123" bound as ftWideString into c_int has
// to come back as the integer 123.
struct TBindCase {
    const char* Name;
    const char* Column;
    TFieldType ParamType;
    Variant Value;
    Variant Expected;  // what the column gives back
};

// The integer carries the digits and `scale` places the point: Bcd(-98765, 2, 5) is -987.65.
TBcd Bcd(__int128 scaled, int scale, int precision) { return BcdFromScaled(scaled, scale, precision); }

// The values are narrowed without a check, so they must fit their fields. `ms` goes into Fractions
// as it is, 678 for .678.
TSQLTimeStamp Stamp(int y, int mo, int d, int h, int mi, int s, int ms) {
    TSQLTimeStamp t;
    t.Year = static_cast<std::int16_t>(y);
    t.Month = static_cast<std::uint16_t>(mo);
    t.Day = static_cast<std::uint16_t>(d);
    t.Hour = static_cast<std::uint16_t>(h);
    t.Minute = static_cast<std::uint16_t>(mi);
    t.Second = static_cast<std::uint16_t>(s);
    t.Fractions = static_cast<std::uint32_t>(ms);
    return t;
}

// Each value is written through a named parameter and the row is found again through a positional
// one, so both kinds of marker run in every case.
TEST_F(FirebirdQueryTest, EveryValueKindBindsAndReadsBack) {
    // 45351 days lie between 1899-12-30 and this date; 693594 is the day number of 1899-12-30,
    // with 0001-01-01 as day 1.
    const std::int64_t day = 693594 + 45351;  // 2024-02-29
    // One moment serves three cases: bound as ftDate it keeps only the day, as ftTime only the
    // 47655678 ms, read back on 1899-12-30, and as ftDateTime both.
    const TDateTime when{day * TDateTime::MsPerDay + 47655678};  // 13:14:15.678
    // Longer than the 32,765 bytes a Firebird VARCHAR can hold, so these cases cannot pass as an
    // ordinary text value.
    const std::string longText(40000, 'x');
    // TCurrency counts ten-thousandths: 123456 is 12.3456, and 12345 is 1.2345, which a column of
    // scale 2 gives back as 1.23. 2^70 does not fit in 64 bits but, as a power of two, is exact in
    // a double, so it can be compared for equality.
    const std::vector<TBindCase> cases = {
        {"int32", "c_int", ftInteger, std::int32_t{-7}, std::int32_t{-7}},
        {"int32 into smallint", "c_small", ftSmallint, std::int32_t{300}, std::int32_t{300}},
        {"uint32", "c_big", ftLongWord, std::uint32_t{4000000000u}, std::int64_t{4000000000}},
        {"int64", "c_big", ftLargeint, std::int64_t{-9000000000000}, std::int64_t{-9000000000000}},
        {"double", "c_double", ftFloat, 2.5, 2.5},
        {"currency", "c_dec", ftCurrency, TCurrency{123456}, Bcd(123456, 4, 18)},
        {"currency rounds to the column", "c_num", ftCurrency, TCurrency{12345}, Bcd(123, 2, 9)},
        {"bcd", "c_num", ftFMTBcd, Bcd(-98765, 2, 5), Bcd(-98765, 2, 9)},
        {"bcd beyond int64", "c_double", ftFMTBcd, Bcd(static_cast<__int128>(1) << 70, 0, 22),
         static_cast<double>(static_cast<__int128>(1) << 70)},
        {"boolean", "c_bool", ftBoolean, true, true},
        {"date", "c_date", ftDate, when, TDateTime{day * TDateTime::MsPerDay}},
        {"time", "c_time", ftTime, when,
         TDateTime{TDateTime::Day18991230 * TDateTime::MsPerDay + 47655678}},
        {"date-time", "c_ts", ftDateTime, when, Stamp(2024, 2, 29, 13, 14, 15, 678)},
        {"timestamp record", "c_ts", ftTimeStamp, Stamp(1, 1, 1, 0, 0, 0, 1), Stamp(1, 1, 1, 0, 0, 0, 1)},
        {"text", "c_varchar", ftWideString, "Grüße €", "Grüße €"},
        {"text into a single-byte column", "c_win", ftWideString, "Grüße", "Grüße"},
        {"text into integer", "c_int", ftWideString, "123", std::int32_t{123}},
        {"memo", "c_memo", ftMemo, "Memo ä", "Memo ä"},
        {"long memo", "c_memo", ftWideMemo, longText, longText},
        {"long text into a text blob", "c_memo", ftWideString, longText, longText},
        {"blob", "c_blob", ftBlob, TBytes{0, 1, 255}, TBytes{0, 1, 255}},
        {"var bytes", "c_voct", ftVarBytes, TBytes{9, 8}, TBytes{9, 8}},
        {"null", "c_int", ftInteger, Variant::Null(), Variant::Null()},
        {"null text", "c_varchar", ftWideString, Variant::Null(), Variant::Null()},
        {"null blob", "c_blob", ftBlob, Variant::Null(), Variant::Null()},
    };
    int id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ++id;
        query_.SetCommandText("insert into t (id, " + std::string(c.Column) + ") values (:id, :v)");
        // FindParam's result tests false for an unknown name; both names stand in the text just
        // set, so it is dereferenced unchecked.
        BindParam(query_, *query_.FindParam("id"), ftInteger, std::int32_t{id});
        BindParam(query_, *query_.FindParam("v"), c.ParamType, c.Value);
        EXPECT_EQ(query_.ExecSQL(), 1);

        query_.SetCommandText("select " + std::string(c.Column) + " from t where id = ?");
        BindParam(query_, 0, ftInteger, std::int32_t{id});
        query_.Open();
        ASSERT_FALSE(query_.Eof());
        Variant got = query_.Field(0).Value();
        // Two decimals are compared by their printed form. If only one side is a decimal, the
        // plain comparison below applies and prints what was read.
        if (c.Expected.Holds<TBcd>() && got.Holds<TBcd>())
            EXPECT_EQ(BcdToString(got.As<TBcd>()), BcdToString(c.Expected.As<TBcd>()));
        else
            EXPECT_EQ(got, c.Expected) << got.ToText();
        EXPECT_EQ(query_.Field(0).IsNull(), c.Expected.IsNull());
        query_.Close();
    }
}

// Four real markers give three parameters, because :a and :A are the same name. The look-alikes
// stand in a plain literal, a q'{...}' literal, a line comment and a block comment, and must be
// left alone.
TEST_F(FirebirdQueryTest, NamedPositionalAndRepeatedMarkersBindWhereTheyStand) {
    query_.SetCommandText(
        "  select cast(:a as varchar(5)) || '-' || cast(? as varchar(5)) || '-' || cast(:A as varchar(5))"
        " || ' :b ''?'' ' || \"ID\" || q'{:c ?}' -- :d ?\n"
        " /* :e ? */ from t where id = :id  ");
    // The blanks around the text are trimmed, and the text still ends in the d of :id, so
    // CommandText() keeps the names and not the rewritten markers.
    EXPECT_EQ(query_.CommandText().front(), 's');
    EXPECT_EQ(query_.CommandText().back(), 'd');
    ASSERT_EQ(query_.ParamCount(), 3u);
    EXPECT_EQ(query_.ParamName(0), "a");
    EXPECT_EQ(query_.ParamName(1), "");
    EXPECT_EQ(query_.ParamName(2), "id");

    db_->Execute("insert into t (id) values (7)");
    BindParam(query_, *query_.FindParam("A"), ftWideString, "x");
    BindParam(query_, 1, ftWideString, "y");
    BindParam(query_, *query_.FindParam("id"), ftInteger, std::int32_t{7});
    query_.Open();
    ASSERT_FALSE(query_.Eof());
    // The bound x appears twice through the repeated marker. The doubled quotes of the literal
    // come back single, then follow the id 7 and the content of the q literal.
    EXPECT_EQ(query_.Field(0).Value(), Variant("x-y-x :b '?' 7:c ?"));

    EXPECT_FALSE(query_.FindParam("nope"));
    EXPECT_THROW(query_.SetCommandText("select 1 from rdb$database"), Exception);  // open
    // The added newline is trimmed like the blanks above, which is why this counts as no change
    // and does not throw.
    query_.SetCommandText(query_.CommandText() + "\n");  // the same text: ignored while open
    EXPECT_TRUE(query_.Active());
}

TEST_F(FirebirdQueryTest, UnboundOrSurplusParametersFailClearly) {
    query_.SetCommandText("select id from t where id = :id");
    EXPECT_THROW(query_.Open(), Exception);  // no value for :id
    BindParam(query_, 0, ftInteger, std::int32_t{1});
    // Adds a parameter that no marker stands for. It is bound as well, so the surplus is the only
    // reason left for the next Open to fail.
    query_.AddParameter();
    BindParam(query_, 1, ftInteger, std::int32_t{2});
    EXPECT_THROW(query_.Open(), Exception);  // one marker, two parameters
    EXPECT_FALSE(query_.Active());
}

TEST_F(FirebirdQueryTest, FieldDefinitionsWithoutOpeningAndTheDatasetWalk) {
    db_->Execute("insert into t (id, c_int) values (1, 10)");
    db_->Execute("insert into t (id, c_int) values (2, 20)");
    // The repeated name gets a numbered suffix, C_INT_1, while the first column keeps C_INT.
    query_.SetCommandText("select id, c_int, c_int as c_int, cast(null as integer) from t order by id");
    query_.BuildFieldDefs();
    EXPECT_FALSE(query_.Active());
    ASSERT_EQ(query_.FieldDefs().size(), 4u);
    EXPECT_EQ(query_.FieldDefs()[0].Name, "ID");
    EXPECT_TRUE(query_.FieldDefs()[0].Required);
    EXPECT_EQ(query_.FieldDefs()[2].Name, "C_INT_1");
    // Lookup by name ignores case.
    EXPECT_EQ(query_.FieldIndex("c_int_1"), 2u);
    EXPECT_THROW(query_.FieldIndex("missing"), Exception);

    query_.Open();
    std::vector<std::int32_t> seen;
    for (; !query_.Eof(); query_.Next()) {
        seen.push_back(query_.Field(query_.FieldIndex("C_INT")).Value().As<std::int32_t>());
        EXPECT_TRUE(query_.Field(3).IsNull());
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{10, 20}));
    EXPECT_THROW(query_.Field(0).Value(), Exception);  // past the last row
    query_.Close();
    // Closing a query that is already closed must not throw.
    query_.Close();
}

// Each emoji is one character to Firebird but two UTF-16 code units: five fill char(5) with 10
// units, ten fill varchar(10) with 20, and one zero unit follows each.
TEST_F(FirebirdQueryTest, TextOutsideTheBmpAtTheColumnsLimitFitsItsSize) {
    db_->Execute("insert into t (id, c_char, c_varchar) values (1, '😀😀😀😀😀', '😀😀😀😀😀😀😀😀😀😀')");
    query_.SetCommandText("select c_char, c_varchar from t");
    query_.Open();
    EXPECT_EQ(Written(query_.Field(0)), Wide(u"😀😀😀😀😀", 11));
    EXPECT_EQ(Written(query_.Field(1)), Wide(u"😀😀😀😀😀😀😀😀😀😀", 21));
}

TEST_F(FirebirdQueryTest, SingleRowStatementsOpenAsDatasetsAndSelectsExecute) {
    query_.SetCommandText("insert into t (id, c_int) values (3, 30) returning c_int * 2");
    query_.Open();
    ASSERT_FALSE(query_.Eof());
    // The product of two integers is a BIGINT in Firebird, so the value is 64 bits wide although
    // c_int is not.
    EXPECT_EQ(query_.Field(0).Value(), Variant(std::int64_t{60}));
    query_.Next();
    EXPECT_TRUE(query_.Eof());
    query_.Close();
    EXPECT_EQ(db_->QueryInt("select count(*) from t where id = 3"), 1);  // committed at Close

    query_.SetCommandText("select id from t");
    // A select is accepted here and counts no affected rows, even though row 3 is in the table.
    EXPECT_EQ(query_.ExecSQL(), 0);
    query_.SetCommandText("delete from t where id = 3");
    EXPECT_THROW(query_.Open(), Exception);  // returns no rows
    // The refused Open did not run the delete, so the row is still there to be counted.
    EXPECT_EQ(query_.ExecSQL(), 1);
}

TEST_F(FirebirdQueryTest, ErrorsCarryFirebirdsMessage) {
    query_.SetCommandText("select nothing from nowhere");
    try {
        query_.Open();
        FAIL() << "expected an error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.KindName(), "EDatabaseError");
        // The message names the table in upper case, as Firebird treats unquoted names.
        EXPECT_NE(std::string(e.what()).find("NOWHERE"), std::string::npos) << e.what();
    }
    // Setting a text needs no connection; opening does.
    TFirebirdQuery detached(nullptr);
    detached.SetCommandText("select 1 from rdb$database");
    EXPECT_THROW(detached.Open(), Exception);
}

}  // namespace
