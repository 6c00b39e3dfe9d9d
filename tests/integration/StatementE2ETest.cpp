// Statements end to end: the real HTTP server on loopback with a TRemoteDBModule whose remote
// databases open an embedded Firebird database, driven through the client codec.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/DatabaseConnection.h"
#include "client/RequestBody.h"
#include "client/ResponseReader.h"
#include "dbaccess/DBConnectionFactory.h"
#include "http/HttpServer.h"
#include "protocol/Wire.h"
#include "remotedb/RemoteDBModule.h"
#include "support/HttpTestClient.h"

namespace {

using namespace quillon::dbaccess;
using quillon::client::TDecodedResponse;
using quillon::client::TRequestBody;
using quillon::testfb::TTestDatabase;
using quillon::testing::HttpResult;
using quillon::testing::TestHeaders;
namespace client = quillon::client;
namespace wire = quillon::client::wire;
namespace remotedb = quillon::remotedb;

// Table t has one nullable column for each SQL type under test, and b is the small table for the
// batch, transaction and paging tests. EveryColumnTypeIsWrittenInItsLayout fills t without a
// column list and reads it with "select *", so a column added or moved here must be added or moved
// in that insert, in its field list and in its layout list.
const std::vector<std::string> kDdl = {
    "create table t (id integer not null primary key,"
    " c_small smallint, c_int integer, c_big bigint, c_num numeric(18,4), c_num2 numeric(9,2),"
    " c_float float, c_double double precision, c_date date, c_time time, c_ts timestamp,"
    " c_bool boolean, c_char char(5), c_varchar varchar(40), c_oct char(4) character set octets,"
    " c_voct varchar(6) character set octets, c_memo blob sub_type text, c_blob blob sub_type binary)",
    "create table b (id integer not null primary key, name varchar(20))"};

// An in-process server whose remote databases each open their own connection to `db`.
class TStatementServer {
public:
    // Brings up a server and opens one remote database on it, leaving the object ready for Post.
    // The entries of `extraParams` go behind the connection parameters of `db`, which lets a test
    // run the same database with another setting, such as a different character set.
    explicit TStatementServer(const TTestDatabase& db, std::vector<std::string> extraParams = {}) {
        // Shared because the factory's lambda keeps a copy of the pointer and may open a
        // connection after this constructor has returned.
        auto config = std::make_shared<quillon::appserver::TDBConfig>();
        config->DBParams = db.ConnectionParams();
        config->DBParams.insert(config->DBParams.end(), extraParams.begin(), extraParams.end());
        // The service's own connection function, as the host wires it.
        auto factory = MakeInterfaced<TDBConnectionFactory, IDBConnectionFactory>(
            [config]() { return quillon::appserver::CreateDatabaseConnection(*config); });
        server_.AddModule(std::make_unique<remotedb::TRemoteDBModule>("", factory));
        // Port 0 lets the system pick a free port, so the real number can be read from BoundPorts
        // only after SetActive has bound the socket.
        server_.AddBinding({quillon::http::TAddressFamily::IPv4, 0});
        server_.SetActive(true);
        port_ = server_.BoundPorts().at(0);
        // Creates the remote database. `id_` is still empty here, so Post sends no id header, but
        // it does need `port_`, which is why the port is stored first. The check is an EXPECT
        // because the fatal ASSERT macros cannot be used in a constructor.
        const HttpResult created = Post("/", {});
        EXPECT_EQ(created.status, 201) << created.error << created.body;
        // From here on Post adds this id to its requests, so calls on one object reach the same
        // remote database and share its transaction state.
        id_ = created.Header("remdb-db-id");
    }

    // Sends one request and checks only that the exchange itself worked. The HTTP status is left
    // to the caller, because several tests want a 500. `headers` is taken by value so that the id
    // can be appended without touching the caller's list.
    HttpResult Post(const std::string& path, TestHeaders headers, std::string body = {}) {
        quillon::testing::HttpTestRequest request;
        request.port = port_;
        request.method = "POST";
        request.path = path;
        if (!id_.empty()) headers.emplace_back("remdb-db-id", id_);
        request.headers = std::move(headers);
        request.body = std::move(body);
        HttpResult result = quillon::testing::Send(request);
        EXPECT_TRUE(result.ok()) << result.error;
        return result;
    }
    HttpResult Execute(const TRequestBody& body) { return Post("/execute", {}, body.Bytes()); }
    // Uses the same path as Execute; the content type is what marks the body as parameters for
    // many rows.
    HttpResult ExecuteBatch(const TRequestBody& body) {
        return Post("/execute", {{"content-type", std::string(quillon::protocol::kBatchParamsContentType)}}, body.Bytes());
    }

private:
    quillon::http::THttpServer server_;
    std::uint16_t port_ = 0;
    // Empty until the create request in the constructor has been answered.
    std::string id_;
};

// One database serves the whole suite, while each test gets empty tables and a server of its own.
// Tests change data through `server_` and check it through `db_`, which sees only what the
// server's connection has committed; the transaction tests depend on that separation.
class StatementE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { db_ = new TTestDatabase(kDdl); }
    static void TearDownTestSuite() { delete db_; }
    // The rows of the previous test are removed before the new server connects, so tests may reuse
    // ids and count whole tables.
    void SetUp() override {
        db_->Execute("delete from t");
        db_->Execute("delete from b");
        server_ = std::make_unique<TStatementServer>(*db_);
    }
    // Ends the server and its connections while the database still exists; the suite deletes the
    // database after the last test.
    void TearDown() override { server_.reset(); }

    // "openfields" in plain mode, decoded; fails the test unless it answers 200.
    TDecodedResponse OpenFields(const TRequestBody& body) {
        const HttpResult r = server_->Post("/openfields", {}, body.Bytes());
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. After a wrong status the body is still decoded, so the first failure reported is
        // the one to read.
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Header("content-type"), quillon::protocol::kDataFieldsContentType);
        return client::DecodeFieldsData(r.body);
    }

    // Static because gtest creates a new fixture object for each test, while the database has to
    // outlive them all.
    static TTestDatabase* db_;
    std::unique_ptr<TStatementServer> server_;
};
TTestDatabase* StatementE2ETest::db_ = nullptr;

// One parameter to bind: `Bytes` is sent under type code `Code` into `Column`, then `Condition` is
// evaluated by the database. `Bytes` is a std::string so that it can hold zero bytes.
struct TBindCase {
    const char* Label;
    std::uint8_t Code;
    std::string Bytes;
    const char* Column;
    const char* Condition;  // true exactly when the stored value has the meaning sent
};

// Sends each case as a single insert and lets SQL judge the stored value, so a mistake in how
// results are encoded cannot hide a mistake in how parameters are decoded.
TEST_F(StatementE2ETest, EveryDecodableTypeCodeBindsIntoARealColumn) {
    // One millisecond after the start of 0001-01-01, the earliest date Firebird can store.
    const TSQLTimeStamp first{1, 1, 1, 0, 0, 0, 1};
    // The two last numbers are a zone offset of two hours. The expected value is 13:14:15.678 and
    // not the UTC time 11:14:15.678, so the offset is dropped without shifting the clock.
    const TSQLTimeStampOffset offset{2024, 2, 29, 13, 14, 15, 678, 2, 0};
    // Times count milliseconds: 3723004 is 3600000 + 120000 + 3000 + 4, or 01:02:03.004. Boolean
    // 0x0100 has a zero low byte, so it is true only if both bytes are read. Columns are chosen to
    // hold the value: 65535 does not fit a smallint, nor 4000000000 an integer. The currency and
    // bcd values carry five decimals to show rounding to four. The blob literal is split before
    // "A" because a hex escape would swallow that letter, and its length is given because it
    // starts with a zero byte.
    const std::vector<TBindCase> cases = {
        {"smallint", ftSmallint, wire::Int16(-2), "c_small", "c_small = -2"},
        {"integer", ftInteger, wire::Int32(-123456), "c_int", "c_int = -123456"},
        {"autoinc", ftAutoInc, wire::Int32(77), "c_int", "c_int = 77"},
        {"word", ftWord, wire::UInt16(65535), "c_int", "c_int = 65535"},
        {"boolean", ftBoolean, wire::UInt16(0x0100), "c_bool", "c_bool = true"},
        {"float", ftFloat, wire::Double(2.5), "c_double", "c_double = 2.5"},
        {"currency", ftCurrency, wire::Double(1.23456), "c_num", "c_num = 1.2346"},
        {"bcd as currency", ftBCD, wire::Bcd("-123.45675"), "c_num", "c_num = -123.4568"},
        {"date", ftDate, wire::Int32(693594), "c_date", "c_date = date '1899-12-30'"},
        {"time", ftTime, wire::Int32(3723004), "c_time", "c_time = time '01:02:03.0040'"},
        {"date-time", ftDateTime, wire::Double(wire::DateTimeMs(2024, 2, 29, 13, 14, 15, 678)), "c_ts",
         "c_ts = timestamp '2024-02-29 13:14:15.678'"},
        {"8-bit memo", ftMemo, wire::Latin1("café"), "c_memo", "cast(c_memo as varchar(20)) = 'café'"},
        {"cursor", ftCursor, "", "c_int", "c_int = 0"},
        {"largeint", ftLargeint, wire::Int64(-9000000000000), "c_big", "c_big = -9000000000000"},
        {"timestamp", ftTimeStamp, wire::TimeStamp(first), "c_ts", "c_ts = timestamp '0001-01-01 00:00:00.001'"},
        {"fmt bcd", ftFMTBcd, wire::Bcd("-0.0001"), "c_num", "c_num = -0.0001"},
        {"utf16 memo", ftWideMemo, wire::Utf16LE("Grüße €"), "c_memo",
         "cast(c_memo as varchar(20)) = 'Grüße €'"},
        {"longword", ftLongWord, wire::UInt32(4000000000u), "c_big", "c_big = 4000000000"},
        {"shortint", ftShortint, wire::Int8(-5), "c_small", "c_small = -5"},
        {"byte", ftByte, wire::UInt8(200), "c_small", "c_small = 200"},
        {"timestamp offset keeps the wall clock", ftTimeStampOffset, wire::TimeStampOffset(offset), "c_ts",
         "c_ts = timestamp '2024-02-29 13:14:15.678'"},
        {"single", ftSingle, wire::Single(1.5f), "c_double", "c_double = 1.5"},
        {"string", ftString, "Grüße €", "c_varchar", "c_varchar = 'Grüße €'"},
        {"fixed char", ftFixedChar, "abc", "c_varchar", "c_varchar = 'abc'"},
        {"wide string", ftWideString, "ä", "c_varchar", "c_varchar = 'ä'"},
        {"fixed wide char", ftFixedWideChar, "xyz", "c_varchar", "c_varchar = 'xyz'"},
        {"guid", ftGuid, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", "c_varchar",
         "c_varchar = '{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}'"},
        {"utf8 memo", client::CodeMemoUtf8, "Memo ä", "c_memo", "cast(c_memo as varchar(20)) = 'Memo ä'"},
        {"utf8 wide memo", client::CodeWideMemoUtf8, "Wide ß", "c_memo", "cast(c_memo as varchar(20)) = 'Wide ß'"},
        {"blob", ftBlob, std::string("\0\xff" "A", 3), "c_blob",
         "cast(c_blob as varchar(10) character set octets) = x'00FF41'"},
        {"graphic", ftGraphic, "\x01\x02", "c_blob", "cast(c_blob as varchar(10) character set octets) = x'0102'"},
        {"fmt memo", ftFmtMemo, "fm", "c_memo", "cast(c_memo as varchar(10)) = 'fm'"},
        {"paradox ole", ftParadoxOle, "\x03", "c_blob", "cast(c_blob as varchar(10) character set octets) = x'03'"},
        {"dbase ole", ftDBaseOle, "\x04", "c_blob", "cast(c_blob as varchar(10) character set octets) = x'04'"},
        {"typed binary", ftTypedBinary, "\x05", "c_blob", "cast(c_blob as varchar(10) character set octets) = x'05'"},
        {"ora blob", ftOraBlob, "\x06", "c_blob", "cast(c_blob as varchar(10) character set octets) = x'06'"},
        {"ora clob", ftOraClob, "\x07", "c_blob", "cast(c_blob as varchar(10) character set octets) = x'07'"},
    };
    // Gives each case its own row, so the check below can pick out exactly the value just sent.
    int id = 0;
    for (const TBindCase& c : cases) {
        SCOPED_TRACE(c.Label);
        ++id;
        const HttpResult r = server_->Execute(
            TRequestBody::Single("insert into t (id, " + std::string(c.Column) + ") values (:id, :v)")
                .Integer("id", id)
                .Record("v", c.Code).Value(c.Bytes));
        // A refused insert ends the whole test here, and the trace label names the case; a wrong
        // stored value below is only recorded and the loop goes on.
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Header("remdb-rows-affected"), "1");
        // A column left null makes the condition unknown, which counts as 0, so a lost value fails
        // as surely as a wrong one.
        EXPECT_EQ(db_->QueryInt("select count(*) from t where id = " + std::to_string(id) + " and " + c.Condition), 1);
    }
    // A null of any code binds SQL null.
    ++id;
    // Empty names bind by position to the question marks. The row id goes on from the last case,
    // so it cannot collide with an existing key.
    ASSERT_EQ(server_->Execute(TRequestBody::Single("insert into t (id, c_int) values (?, ?)")
                                   .Integer("", id).Null("", ftInteger)).status, 200);
    EXPECT_EQ(db_->QueryInt("select count(*) from t where id = " + std::to_string(id) + " and c_int is null"), 1);
}

// The 34-byte record of a decimal normalised to `precision` digits with `scale` decimals.
std::string Normalised(std::string_view decimal, int precision, int scale) {
    // Brings the decimal to the column's fixed scale before it is encoded: 1234.5 with scale 2
    // becomes 123450 hundredths, then a nine-digit number with two decimals. A record made
    // straight from "1234.5" would describe the same value with other digits and decimals.
    return wire::BcdRecord(BcdFromScaled(BcdToScaled(wire::BcdValue(decimal), scale), scale, precision));
}

// Fills a text with zero units up to `units` UTF-16 code units of two bytes each. Callers pass the
// field size plus one: 11 units, or 22 bytes, for size 10, and 81 units, or 162 bytes, for size
// 80.
std::string Utf16Padded(std::string_view utf8, std::size_t units) {
    std::string bytes = wire::Utf16LE(utf8);
    bytes.resize(2 * units, '\0');
    return bytes;
}

// Reads one full and one nearly empty row back, and compares both the field descriptions and the
// raw bytes of each value.
TEST_F(StatementE2ETest, EveryColumnTypeIsWrittenInItsLayout) {
    // Values go in by position, in the column order of `kDdl`.
    db_->Execute(
        "insert into t values (1, -2, 123456, 1234567890123, -12.3456, 1234.5, 1.5, -2.25,"
        " '2024-02-29', '13:14:15.678', '2024-02-29 13:14:15.678', true, 'ab', 'Grüße €',"
        " x'01020304', x'0A0B', 'Text ä', x'00FF')");
    // The memo and the blob are empty here and the columns not named are null; the loop below
    // expects the same zero length for both.
    db_->Execute("insert into t (id, c_memo, c_blob) values (2, '', x'')");

    const TDecodedResponse r = OpenFields(TRequestBody::Single("select * from t order by id"));
    ASSERT_FALSE(r.Error) << *r.Error;
    // The numbers are precision and scale for the numeric columns, and the second one is the size
    // for texts and octets. The last flag is true for ID alone, the one column declared not null.
    // C_FLOAT and C_DOUBLE share a type, so a single-precision column is sent as a double.
    const std::vector<client::TFieldDesc> fields = {
        {"ID", ftInteger, 0, 0, true},          {"C_SMALL", ftSmallint, 0, 0, false},
        {"C_INT", ftInteger, 0, 0, false},      {"C_BIG", ftLargeint, 0, 0, false},
        {"C_NUM", ftFMTBcd, 18, 4, false},      {"C_NUM2", ftFMTBcd, 9, 2, false},
        {"C_FLOAT", ftFloat, 0, 0, false},      {"C_DOUBLE", ftFloat, 0, 0, false},
        {"C_DATE", ftDate, 0, 0, false},        {"C_TIME", ftTime, 0, 0, false},
        {"C_TS", ftTimeStamp, 0, 0, false},     {"C_BOOL", ftBoolean, 0, 0, false},
        // UTF8 texts: sizes count UTF-16 code units, two for each declared character.
        {"C_CHAR", ftFixedWideChar, 0, 10, false}, {"C_VARCHAR", ftWideString, 0, 80, false},
        {"C_OCT", ftBytes, 0, 4, false},        {"C_VOCT", ftVarBytes, 0, 6, false},
        {"C_MEMO", ftWideMemo, 0, 0, false},    {"C_BLOB", ftBlob, 0, 0, false},
    };
    EXPECT_EQ(r.Fields, fields);
    // Must hold before the loop indexes both rows.
    ASSERT_EQ(r.Rows.size(), 2u);

    // Expected bytes in column order. The date is 693594 for 1899-12-30 plus 45351 days, giving
    // 2024-02-29. The time is 46800000 + 840000 + 15678 = 47655678 milliseconds. The char(5) value
    // is blank-padded to five characters first and then filled with zeros. C_VOCT carries a
    // two-byte length, then its two bytes, then zeros up to the declared six. The memo and the
    // blob have no padding.
    const std::vector<std::string> layouts = {
        wire::Int32(1),
        wire::Int16(-2),
        wire::Int32(123456),
        wire::Int64(1234567890123),
        Normalised("-12.3456", 18, 4),
        Normalised("1234.5", 9, 2),
        wire::Double(1.5),
        wire::Double(-2.25),
        wire::Int32(693594 + 45351),
        wire::Int32(47655678),
        wire::TimeStamp({2024, 2, 29, 13, 14, 15, 678}),
        wire::UInt16(1),
        Utf16Padded("ab   ", 11),
        Utf16Padded("Grüße €", 81),
        "\x01\x02\x03\x04",
        wire::UInt16(2) + std::string("\x0A\x0B\0\0\0\0", 6),
        wire::Utf16LE("Text ä"),
        std::string("\0\xff", 2),
    };
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        SCOPED_TRACE(fields[i].Name);
        // Compares raw bytes, so padding and length prefixes count as well as the value.
        EXPECT_EQ(r.Rows[0][i].Bytes, layouts[i]);
        // Nulls and the empty text and binary blobs of the second row are all length 0.
        if (i > 0) {
            // Column 0 is left out because the second row has a real id there.
            EXPECT_EQ(r.Rows[1][i].Bytes, "");
        }
    }
    // Columns 4 and 13 are C_NUM and C_VARCHAR. Decoding them as a client would shows that the
    // padded forms still yield the plain value.
    EXPECT_EQ(r.Rows[0][4].AsBcdText(), "-12.3456");
    EXPECT_EQ(r.Rows[0][13].AsUtf16Text(), "Grüße €");
}

// With a single-byte connection the same columns change type and size: texts are no longer wide,
// and a size counts one byte for each declared character, 5 and 40 instead of 10 and 80.
TEST_F(StatementE2ETest, SingleByteConnectionWritesEightBitTexts) {
    db_->Execute("insert into t (id, c_char, c_varchar, c_memo) values (1, 'ab', 'Grüße', 'Text ä')");
    // A second server beside the fixture's own, on another port and with its own connection to the
    // same database.
    TStatementServer latin1(*db_, {"ServerCharSet=WIN1252"});
    const HttpResult r = latin1.Post("/openfields", {},
                                     TRequestBody::Single("select c_char, c_varchar, c_memo from t").Bytes());
    ASSERT_EQ(r.status, 200) << r.body;
    const TDecodedResponse decoded = client::DecodeFieldsData(r.body);
    const std::vector<client::TFieldDesc> fields = {
        {"C_CHAR", ftFixedChar, 0, 5, false},
        {"C_VARCHAR", ftString, 0, 40, false},
        {"C_MEMO", ftMemo, 0, 0, false},
    };
    EXPECT_EQ(decoded.Fields, fields);
    ASSERT_EQ(decoded.Rows.size(), 1u);
    // Five blank-padded characters and one closing zero, the declared size plus one.
    EXPECT_EQ(decoded.Rows[0][0].Bytes, std::string("ab   \0", 6));
    // Five text bytes and 36 zeros make 41, again size plus one. The letters used here have the
    // same byte in WIN1252 and Latin-1, so wire::Latin1 can supply the expected bytes; the euro
    // sign would not.
    EXPECT_EQ(decoded.Rows[0][1].Bytes, wire::Latin1("Grüße") + std::string(36, '\0'));
    EXPECT_EQ(decoded.Rows[0][2].Bytes, wire::Latin1("Text ä"));
}

TEST_F(StatementE2ETest, NamedPositionalAndRepeatedParameters) {
    // Both records are unnamed, so the first goes to the first question mark and the second to the
    // next.
    ASSERT_EQ(server_->Execute(TRequestBody::Single("insert into t (id, c_int) values (?, ?)")
                                   .Integer("", 1).Integer("", 5)).status, 200);
    // Three markers but two records: the value of "v" serves both places where :v stands.
    ASSERT_EQ(server_->Execute(TRequestBody::Single("insert into t (id, c_int, c_small) values (:id, :v, :v)")
                                   .Integer("id", 2).Integer("v", 7)).status, 200);
    EXPECT_EQ(db_->QueryInt("select count(*) from t where id = 1 and c_int = 5"), 1);
    EXPECT_EQ(db_->QueryInt("select count(*) from t where id = 2 and c_int = 7 and c_small = 7"), 1);

    // A named marker used twice, then a positional one: the counter runs over named records too.
    const TDecodedResponse both = OpenFields(
        TRequestBody::Single("select id from t where c_int = :v or c_small = :v or id = ? order by id")
            .Integer("v", 7)
            .Integer("", 1));
    // Row 2 matches through :v = 7 and row 1 through id = 1. Had the question mark taken the first
    // record, it would have compared id with 7 and row 1 would be missing.
    ASSERT_EQ(both.Rows.size(), 2u);
    EXPECT_EQ(both.Rows[0][0].AsInt32(), 1);
    EXPECT_EQ(both.Rows[1][0].AsInt32(), 2);
    // The same name twice: the later record's value is the one bound.
    const TDecodedResponse repeated =
        OpenFields(TRequestBody::Single("select id from t where c_int = :v").Integer("v", 7).Integer("v", 5));
    ASSERT_EQ(repeated.Rows.size(), 1u);
    // Row 1 has c_int 5, the later value; the earlier value 7 would have found row 2.
    EXPECT_EQ(repeated.Rows[0][0].AsInt32(), 1);
}

// Sends 1000 rows in one request and checks the count, the nulls and the last row, so a value that
// slipped to a neighbouring row would show.
TEST_F(StatementE2ETest, BatchInsertsEveryRow) {
    constexpr int rows = 1000;
    // The batch body is laid out by parameter and not by row: one record for "id" with its 1000
    // values, then one for "name" with another 1000. Each record must supply as many values as the
    // row count given here.
    TRequestBody body = TRequestBody::Batch("insert into b (id, name) values (:id, :name)", rows);
    body.Record("id", ftInteger);
    for (int i = 0; i < rows; ++i) body.Value(wire::Int32(i));
    body.Record("name", client::CodeMemoUtf8);
    for (int i = 0; i < rows; ++i) {
        // Rows 0, 10, 20 up to 990 get a null, 100 in all. A null takes the place of a value,
        // which keeps the later names level with their ids.
        if (i % 10 == 0) body.NullValue();
        else body.Value("Zeile " + std::to_string(i));
    }
    const HttpResult r = server_->ExecuteBatch(body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("remdb-rows-affected"), "1000");
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), rows);
    EXPECT_EQ(db_->QueryInt("select count(*) from b where name is null"), rows / 10);
    EXPECT_EQ(db_->QueryInt("select count(*) from b where id = 999 and name = 'Zeile 999'"), 1);
}

TEST_F(StatementE2ETest, BatchOfSizeZeroRunsNothing) {
    // The parameters are declared but carry no values, in keeping with the row count of 0.
    const HttpResult r = server_->ExecuteBatch(
        TRequestBody::Batch("insert into b (id, name) values (:id, :name)", 0).Record("id", ftInteger).Record("name", 1));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("remdb-rows-affected"), "0");
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 0);
}

// The keys are 1, 2, 2, 3, so the third row breaks the primary key. Failed rows count from 0,
// hence "2", and the affected rows are the two before it. Key 3 is not inserted, which the final
// count of 2 confirms.
TEST_F(StatementE2ETest, AFailingBatchRowKeepsTheRowsBeforeIt) {
    TRequestBody body = TRequestBody::Batch("insert into b (id) values (?)", 4);
    body.Record("", ftInteger).Value(wire::Int32(1)).Value(wire::Int32(2)).Value(wire::Int32(2)).Value(wire::Int32(3));
    const HttpResult r = server_->ExecuteBatch(body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Header("remdb-failed-row"), "2");
    EXPECT_EQ(r.Header("remdb-rows-affected"), "2");  // the rows that stay
    EXPECT_NE(r.body.find("Exception Class: EDatabaseError"), std::string::npos) << r.body;
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 2);
}

// Sends the same insert twice inside a client transaction, so the second breaks the primary key.
// The next insert must still work, and the commit must keep both good rows.
TEST_F(StatementE2ETest, AFailingStatementLeavesTheTransactionOpen) {
    ASSERT_EQ(server_->Post("/begin", {}).status, 200);
    const auto insert = TRequestBody::Single("insert into b (id) values (1)");
    ASSERT_EQ(server_->Execute(insert).status, 200);
    EXPECT_EQ(server_->Execute(insert).status, 500);
    EXPECT_EQ(server_->Execute(TRequestBody::Single("insert into b (id) values (2)")).status, 200);
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 0);  // nothing committed yet
    ASSERT_EQ(server_->Post("/commit", {}).status, 200);
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 2);
}

TEST_F(StatementE2ETest, TransactionsAndAutocommitActOnTheRealDatabase) {
    const HttpResult config = server_->Post("/config", {});
    // The body is compared as a whole, so key order and spacing matter too.
    EXPECT_EQ(config.body, R"({"config":{"version":3,"sqldialect":"DevartInterBase","instancetimeout":300000}})");

    ASSERT_EQ(server_->Post("/begin", {}).status, 200);
    ASSERT_EQ(server_->Execute(TRequestBody::Single("insert into b (id) values (1)")).status, 200);
    ASSERT_EQ(server_->Post("/rollback", {}).status, 200);
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 0);

    ASSERT_EQ(server_->Post("/begin", {}).status, 200);
    ASSERT_EQ(server_->Execute(TRequestBody::Single("insert into b (id) values (2)")).status, 200);
    ASSERT_EQ(server_->Post("/commit", {}).status, 200);
    // No transaction is open after the commit, so this insert commits by itself and is visible to
    // `db_` at once.
    ASSERT_EQ(server_->Execute(TRequestBody::Single("insert into b (id) values (3)")).status, 200);
    EXPECT_EQ(db_->QueryInt("select count(*) from b where id in (2, 3)"), 2);
    // Together with the check before it, this shows that row 1 did not come back after its
    // rollback.
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 2);
}

TEST_F(StatementE2ETest, OpenFieldsPlainDeflatedAndChunked) {
    // Enough rows for several chunks of at least 16 KiB.
    db_->Execute(
        "execute block as declare i integer = 0; begin while (i < 3000) do begin"
        " insert into b values (:i, 'Name ' || :i); i = i + 1; end end");
    struct TMode {
        const char* Label;
        TestHeaders Headers;
        bool Deflate;
        bool Chunked;
    };
    // Header values are matched without regard to case, as "Deflate" and "CHUNKED" show. A list
    // naming deflate beside another coding is answered uncompressed.
    const std::vector<TMode> modes = {
        {"plain", {}, false, false},
        {"deflate", {{"accept-encoding", "Deflate"}}, true, false},
        {"chunked", {{"te", "chunked"}}, false, true},
        {"deflate chunked", {{"accept-encoding", "deflate"}, {"te", "CHUNKED"}}, true, true},
        {"gzip, deflate is not deflate", {{"accept-encoding", "gzip, deflate"}}, false, false},
    };
    // Built once, so the modes differ in nothing but their headers.
    const std::string request = TRequestBody::Single("select id, name from b order by id").Bytes();
    for (const TMode& mode : modes) {
        SCOPED_TRACE(mode.Label);
        const HttpResult r = server_->Post("/openfields", mode.Headers, request);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Header("content-type"), quillon::protocol::kDataFieldsContentType);
        EXPECT_EQ(r.Header("content-encoding"), mode.Deflate ? "deflate" : "");
        EXPECT_EQ(r.chunked, mode.Chunked);
        // A chunked answer has no length header, and a buffered one must have it.
        EXPECT_EQ(r.HasHeader("content-length"), !mode.Chunked);
        // Plain names alone take 3000 times 82 bytes, about 246000, far more than one chunk of 16
        // KiB. Deflated data can be small enough for a single chunk, so no number is demanded
        // there.
        if (mode.Chunked && !mode.Deflate) {
            EXPECT_GT(r.chunkSizes.size(), 1u);
        }
        const std::string body = mode.Deflate ? quillon::testing::Inflate(r.body) : r.body;
        const TDecodedResponse decoded = client::DecodeFieldsData(body);
        ASSERT_FALSE(decoded.Error) << *decoded.Error;
        ASSERT_EQ(decoded.Fields.size(), 2u);
        // Size 40 is two UTF-16 units for each character of varchar(20).
        EXPECT_EQ(decoded.Fields[1], (client::TFieldDesc{"NAME", ftWideString, 0, 40, false}));
        ASSERT_EQ(decoded.Rows.size(), 3000u);
        // Ids start at 0 and the rows are sorted, so the index equals the id and the last row
        // shows that nothing was cut off.
        EXPECT_EQ(decoded.Rows[2999][0].AsInt32(), 2999);
        EXPECT_EQ(decoded.Rows[2999][1].AsUtf16Text(), "Name 2999");
    }
}

// The same failing statement is reported in two ways: a buffered answer has status 500 and a text
// body, while a chunked one has status 200 and carries the error as a record in the data. A client
// that asks for chunks must therefore look into the body to notice a failure.
TEST_F(StatementE2ETest, SqlErrorsAreAnswered500BufferedAndAsErrorRecordChunked) {
    const std::string request = TRequestBody::Single("select * from no_such_table").Bytes();
    const HttpResult buffered = server_->Post("/open", {}, request);
    EXPECT_EQ(buffered.status, 500);
    // rfind with start 0 finds a match at the beginning only, which makes it a prefix test that
    // tolerates what follows.
    EXPECT_EQ(buffered.Header("content-type").rfind("text/plain", 0), 0u);
    EXPECT_EQ(buffered.body.rfind("Exception Class: EDatabaseError \r\nMessage: ", 0), 0u) << buffered.body;

    for (bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflate" : "plain");
        TestHeaders headers = {{"te", "chunked"}};
        if (deflate) headers.emplace_back("accept-encoding", "deflate");
        const HttpResult chunked = server_->Post("/open", headers, request);
        EXPECT_EQ(chunked.status, 200);
        const std::string body = deflate ? quillon::testing::Inflate(chunked.body) : chunked.body;
        const TDecodedResponse decoded = client::DecodeData(body, 1);
        EXPECT_TRUE(decoded.Rows.empty());
        // Checked before the optional is dereferenced below.
        ASSERT_TRUE(decoded.Error);
        EXPECT_EQ(decoded.Error->rfind("EDatabaseError: ", 0), 0u) << *decoded.Error;
        // Firebird turns unquoted names into upper case, so the table appears that way in its
        // message.
        EXPECT_NE(decoded.Error->find("NO_SUCH_TABLE"), std::string::npos) << *decoded.Error;
    }

    // A parameter section that cannot be decoded fails the same way.
    const HttpResult badParam = server_->Post(
        "/open", {{"te", "chunked"}},
        TRequestBody::Single("select id from b where id = :p").Record("p", ftBytes).Value("xx").Bytes());
    EXPECT_EQ(badParam.status, 200);
    // The class is plain "Exception" here, unlike the EDatabaseError of a failing statement.
    EXPECT_EQ(client::DecodeData(badParam.body, 1).Error, "Exception: Der Typ von Feld 'p' wird nicht unterstützt");
}

TEST_F(StatementE2ETest, EmptyResults) {
    const std::string request = TRequestBody::Single("select id, name from b").Bytes();
    const HttpResult open = server_->Post("/open", {}, request);
    EXPECT_EQ(open.status, 200);
    EXPECT_EQ(open.Header("content-type"), quillon::protocol::kDataContentType);
    // An empty result from "open" has no end mark at all; its body is simply empty.
    EXPECT_EQ(open.body, "");

    const HttpResult deflated = server_->Post("/open", {{"accept-encoding", "deflate"}}, request);
    EXPECT_EQ(deflated.status, 200);
    // Deflating nothing still yields a few bytes of stream, so the body is not empty until it is
    // inflated.
    EXPECT_FALSE(deflated.body.empty());
    EXPECT_EQ(quillon::testing::Inflate(deflated.body), "");

    const HttpResult openFields = server_->Post("/openfields", {}, request);
    EXPECT_EQ(openFields.status, 200);
    // Unlike "open", this answer closes with four 0xff bytes even without rows.
    EXPECT_EQ(openFields.body.substr(openFields.body.size() - 4), "\xff\xff\xff\xff");
    const TDecodedResponse decoded = client::DecodeFieldsData(openFields.body);
    EXPECT_EQ(decoded.Fields.size(), 2u);
    EXPECT_TRUE(decoded.Rows.empty());

    const HttpResult fields = server_->Post("/fields", {}, request);
    EXPECT_EQ(fields.status, 200);
    EXPECT_EQ(fields.Header("content-type"), quillon::protocol::kFieldsContentType);
    // "fields" must describe the columns exactly as "openfields" does for the same statement.
    EXPECT_EQ(client::DecodeFields(fields.body).Fields, decoded.Fields);
}

// Batch rows that record the transaction they ran in ("name" holds CURRENT_TRANSACTION), so a test
// sees which transaction the SQL layer chose for each row.
TRequestBody TransactionTaggedBatch(std::initializer_list<std::int32_t> ids) {
    // CURRENT_TRANSACTION is Firebird's number of the running transaction, so count(distinct name)
    // over the rows tells how many transactions wrote them. The row count comes from `ids`, which
    // keeps it equal to the number of values added below.
    TRequestBody body = TRequestBody::Batch("insert into b (id, name) values (?, current_transaction)",
                                            static_cast<std::int32_t>(ids.size()));
    body.Record("", ftInteger);
    for (std::int32_t id : ids) body.Value(wire::Int32(id));
    return body;
}

// The answer to "commit" when no transaction is open. Tests post a commit and compare the body
// with this text to prove that the server left nothing open.
constexpr char kNotInTransaction[] =
    "Exception Class: Exception \r\nMessage: Cannot commit. Database is not in a transaction.";

TEST_F(StatementE2ETest, AutocommitBatchCommitsAllRowsInOneTransaction) {
    const HttpResult r = server_->ExecuteBatch(TransactionTaggedBatch({1, 2, 3, 4, 5}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("remdb-rows-affected"), "5");
    // Counted through the test's own connection, so the rows are committed and not merely
    // inserted.
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 5);
    EXPECT_EQ(db_->QueryInt("select count(distinct name) from b"), 1);
    EXPECT_EQ(server_->Post("/commit", {}).body, kNotInTransaction);

    // Nothing is left open: a batch of size 0 and a single row after it still autocommit, each in a
    // transaction of its own.
    const HttpResult none =
        server_->ExecuteBatch(TRequestBody::Batch("insert into b (id) values (?)", 0).Record("", ftInteger));
    ASSERT_EQ(none.status, 200) << none.body;
    ASSERT_EQ(server_->ExecuteBatch(TransactionTaggedBatch({6})).status, 200);
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 6);
    // One number belongs to the first five rows and one to row 6.
    EXPECT_EQ(db_->QueryInt("select count(distinct name) from b"), 2);
}

// Key 3 comes twice, so the row at index 3 fails. Rows 0 to 2 are committed together, key 4 is not
// tried, and the connection is ready for the next autocommit insert.
TEST_F(StatementE2ETest, AutocommitBatchFailingRowCommitsTheRowsBeforeIt) {
    const HttpResult r = server_->ExecuteBatch(TransactionTaggedBatch({1, 2, 3, 3, 4}));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.Header("remdb-failed-row"), "3");
    EXPECT_EQ(r.Header("remdb-rows-affected"), "3");
    EXPECT_EQ(r.body.rfind("Exception Class: EDatabaseError \r\nMessage: ", 0), 0u) << r.body;
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 3);
    EXPECT_EQ(db_->QueryInt("select count(*) from b where id = 4"), 0);
    EXPECT_EQ(db_->QueryInt("select count(distinct name) from b"), 1);
    EXPECT_EQ(server_->Post("/commit", {}).body, kNotInTransaction);
    ASSERT_EQ(server_->Execute(TRequestBody::Single("insert into b (id) values (10)")).status, 200);
    EXPECT_EQ(db_->QueryInt("select count(*) from b where id = 10"), 1);
}

// Inside a client transaction a batch neither commits nor rolls back by itself, not even when a
// row fails; the rows become visible or vanish with the client's own commit or rollback.
TEST_F(StatementE2ETest, BatchInAClientTransactionWaitsForTheClient) {
    ASSERT_EQ(server_->Post("/begin", {}).status, 200);
    ASSERT_EQ(server_->Execute(TRequestBody::Single("insert into b (id, name) values (1, current_transaction)")).status,
              200);
    ASSERT_EQ(server_->ExecuteBatch(TransactionTaggedBatch({2, 3})).status, 200);
    // A failing row leaves the rows before it in the client's transaction.
    EXPECT_EQ(server_->ExecuteBatch(TransactionTaggedBatch({4, 4})).status, 500);
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 0);
    ASSERT_EQ(server_->Post("/commit", {}).status, 200);
    // Rows 1, 2, 3 and the first 4. The single insert and both batches share one transaction
    // number.
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 4);
    EXPECT_EQ(db_->QueryInt("select count(distinct name) from b"), 1);

    ASSERT_EQ(server_->Post("/begin", {}).status, 200);
    ASSERT_EQ(server_->ExecuteBatch(TransactionTaggedBatch({5, 6})).status, 200);
    ASSERT_EQ(server_->Post("/rollback", {}).status, 200);
    // Rows 5 and 6 went with the rollback, and the four committed earlier remain.
    EXPECT_EQ(db_->QueryInt("select count(*) from b"), 4);
    EXPECT_EQ(server_->Post("/commit", {}).body, kNotInTransaction);
}

}  // namespace
