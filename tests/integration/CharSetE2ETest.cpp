// Text round-trips through the real QuillonAppserver binary over TCP to the fixture's Firebird
// server, on a UTF8 and a WIN1252 connection, into UTF8 and WIN1252 columns (CHAR, VARCHAR and
// text blobs), written as parameters and as SQL text, read back through the protocol, and checked
// independently with isql-fb: characters outside the BMP at a column's limit, characters of the
// 8-bit set that Latin-1 lacks (€), and characters the connection cannot hold.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/Scramble.h"
#include "client/ClientError.h"
#include "client/RequestBody.h"
#include "client/ResultSet.h"
#include "client/Session.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"

namespace quillon::testing {
namespace {

using client::TParams;

constexpr const char* kTable =
    "create table v (id integer not null primary key,"
    " cu char(4) character set utf8, vu varchar(6) character set utf8, mu blob sub_type text character set utf8,"
    " cw char(4) character set win1252, vw varchar(6) character set win1252,"
    " mw blob sub_type text character set win1252)";
constexpr const char* kColumns[] = {"cu", "vu", "mu", "cw", "vw", "mw"};

// One value per column of v, as UTF-8.
using TRow = std::vector<std::string>;

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class CharSetE2E : public ::testing::Test {
protected:
    void SetUp() override {
        firebird_ = testfb::FixtureServer();
        database_ = testfb::CreateServerDatabase(firebird_, "charsets.fdb", {kTable});
    }
    void TearDown() override {
        if (server_) server_->Stop(SIGKILL);
    }

    // A server whose connections use `charset`, and a session with it.
    std::unique_ptr<client::TSession> Connect(const std::string& charset) {
        if (server_) server_->Stop(SIGKILL);
        server_ = std::make_unique<TAppserverProcess>();
        const std::uint16_t port = FreePort();
        server_->WriteConfig("[Appserver]\nHTTPPort=" + std::to_string(port) + "\n[Parameter]\nDatabase=" + database_ +
                             "\nUser_Name=SYSDBA\nPassword=" + appserver::ScrambleText(firebird_.Password) +
                             "\nServerCharSet=" + charset + "\n");
        EXPECT_TRUE(server_->Start()) << server_->Stderr();
        client::TSessionOptions options;
        options.Url = "http://127.0.0.1:" + std::to_string(port);
        return std::make_unique<client::TSession>(options);
    }

    // Writes `row` as row `id`: as parameters (texts with the wide code, blobs with the memo
    // code 200), or as literals of the SQL text.
    static void Write(client::TSession& session, int id, const TRow& row, bool asParameters) {
        if (!asParameters) {
            std::string sql = "insert into v values (" + std::to_string(id);
            for (const auto& value : row) sql += ", " + Quoted(value);
            session.Execute(sql + ")");
            return;
        }
        TParams params;
        params.Integer("id", id);
        for (std::size_t i = 0; i < row.size(); ++i)
            params.Add(kColumns[i], kColumns[i][0] == 'm' ? 200 : dbaccess::ftWideString, row[i]);
        session.Execute("insert into v values (:id, :cu, :vu, :mu, :cw, :vw, :mw)", params);
    }

    // The values of row `id` as isql-fb sees them on a UTF8 connection of its own: true when
    // every column equals `row`.
    bool StoredAs(int id, const TRow& row) const {
        std::string condition = "id = " + std::to_string(id);
        for (std::size_t i = 0; i < row.size(); ++i)
            condition += std::string(" and ") + kColumns[i] + " = " + Quoted(row[i]);
        return Isql("select count(*) from v where " + condition + ";") == "1";
    }

    std::string Isql(const std::string& sql) const {
        const auto folder = std::filesystem::temp_directory_path();
        const auto script = folder / ("quillon-isql-" + std::to_string(getpid()) + ".sql");
        std::ofstream(script) << "set heading off;\n" << sql << "\n";
        const std::string command = "isql-fb -q -ch UTF8 -user SYSDBA -password '" + firebird_.Password + "' -i '" +
                                    script.string() + "' '" + database_ + "' 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
            pclose(pipe);
        }
        std::filesystem::remove(script);
        const auto first = output.find_first_not_of(" \n\r\t");
        const auto last = output.find_last_not_of(" \n\r\t");
        return first == std::string::npos ? "" : output.substr(first, last - first + 1);
    }

    testfb::TFirebirdServer firebird_;
    std::string database_;
    std::unique_ptr<TAppserverProcess> server_;
};

TEST_F(CharSetE2E, Utf8ConnectionRoundTripsTextOutsideTheBmpAtEachColumnsLimit) {
    auto session = Connect("UTF8");
    // UTF8 columns filled to their declared length with characters of two UTF-16 code units;
    // WIN1252 columns at theirs with characters Latin-1 lacks.
    const TRow row = {Repeat("😀", 4), "a😀😀😀😀b", Repeat("𝄞 Noten ", 300), "Gü€e", "Grüße€", "Œuvre € " + Repeat("ß", 2000)};
    for (const bool asParameters : {true, false}) {
        SCOPED_TRACE(asParameters ? "parameters" : "SQL text");
        const int id = asParameters ? 1 : 2;
        Write(*session, id, row, asParameters);
        EXPECT_TRUE(StoredAs(id, row));

        auto rows = session->Query("select cu, vu, mu, cw, vw, mw from v where id = " + std::to_string(id));
        // Sizes count UTF-16 code units: twice the characters of a UTF8 column, the characters
        // of a single-byte one.
        const std::vector<std::int32_t> sizes = {8, 12, 0, 4, 6, 0};
        for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(rows->Fields()[i].Size, sizes[i]) << kColumns[i];
        ASSERT_TRUE(rows->Next());
        for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(rows->Value(i).Text(), row[i]) << kColumns[i];
    }
}

TEST_F(CharSetE2E, SingleByteConnectionCarriesEveryCharacterItHoldsAndRefusesTheOthers) {
    auto session = Connect("WIN1252");
    const TRow row = {"Gü€e", "Grüße€", "Œuvre € ß", "Gü€e", "Grüße€", "Œuvre € ß"};
    for (const bool asParameters : {true, false}) {
        SCOPED_TRACE(asParameters ? "parameters" : "SQL text");
        const int id = asParameters ? 1 : 2;
        Write(*session, id, row, asParameters);
        EXPECT_TRUE(StoredAs(id, row));

        // Answers carry 8-bit texts in the connection's character set, sizes as declared.
        auto rows = session->Query("select cu, vu, mu, cw, vw, mw, 'Größe' as \"Größe\" from v where id = " +
                                   std::to_string(id));
        EXPECT_EQ(rows->Fields()[6].Name, "Größe");
        const std::vector<std::int32_t> sizes = {4, 6, 0, 4, 6, 0};
        for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(rows->Fields()[i].Size, sizes[i]) << kColumns[i];
        ASSERT_TRUE(rows->Next());
        const std::vector<std::string> win1252 = {"G\xFC\x80" "e", "Gr\xFC\xDF" "e\x80", "\x8Cuvre \x80 \xDF"};
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string& bytes = rows->Row()[i].Bytes;
            EXPECT_EQ(bytes.substr(0, bytes.find('\0')), win1252[i % 3]) << kColumns[i];
        }
    }

    // The memo codes: 16 (8-bit text) and 39 (UTF-16LE).
    session->Execute("insert into v (id, mu, mw) values (3, :a, :b)",
                     TParams().Add("a", dbaccess::ftMemo, client::wire::Latin1("Grüße")).Add("b", dbaccess::ftWideMemo, client::wire::Utf16LE("Grüße€")));
    EXPECT_EQ(Isql("select count(*) from v where id = 3 and mu = 'Grüße' and mw = 'Grüße€';"), "1");

    // What the connection's character set cannot hold is refused, never stored as "?", even on
    // its way to a column that could hold it.
    for (const char* column : {"vu", "vw"}) {
        SCOPED_TRACE(column);
        try {
            session->Execute(std::string("insert into v (id, ") + column + ") values (5, '😀')");
            ADD_FAILURE() << "an SQL text the connection cannot hold was accepted";
        } catch (const client::EServerError& e) {
            EXPECT_NE(std::string(e.what()).find("U+1F600"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("WIN1252"), std::string::npos) << e.what();
        }
        EXPECT_THROW(session->Execute(std::string("insert into v (id, ") + column + ") values (6, :t)",
                                      TParams().Text("t", "😀")),
                     client::EServerError);
    }
    EXPECT_EQ(Isql("select count(*) from v where id >= 5;"), "0");
}

}  // namespace
}  // namespace quillon::testing
