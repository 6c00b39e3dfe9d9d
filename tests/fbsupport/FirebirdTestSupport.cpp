/*
 * Creates Firebird databases for tests and runs SQL in them, either embedded in a temporary folder
 * or on a running test server. Both ways share the same helpers: Open attaches or creates, Run
 * executes one statement in its own transaction, and Detach ends the connection. TTestDatabase
 * owns its folder and connects anew for each call, so no attachment stays open between calls.
 * FixtureServer reads how to reach the server, and CreateServerDatabase uses that to set up a
 * database there.
 */
#include "FirebirdTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/Exception.h"
#include "firebird/FirebirdApi.h"

namespace quillon::testfb {

namespace fb = quillon::firebird::fb;
namespace fs = std::filesystem;

namespace {

struct TLogin {
    std::string Database;
    std::string Password;  // empty for embedded
};

// Creates the database or attaches to an existing one, with the same login and character set in
// both cases. The options inside the create branch apply to a new database only.
fb::Ref<Firebird::IAttachment> Open(const TLogin& login, bool create) {
    return fb::Translate([&] {
        fb::Status st;
        Firebird::IXpbBuilder* dpb =
            fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
        if (!login.Password.empty()) dpb->insertString(&st, isc_dpb_password, login.Password.c_str());
        dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
        if (create) {
            dpb->insertString(&st, isc_dpb_set_db_charset, "UTF8");
            dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
            dpb->insertInt(&st, isc_dpb_force_write, 0);  // tests need no durability
        }
        fb::Ref<Firebird::IProvider> provider(fb::Master()->getDispatcher());
        auto length = dpb->getBufferLength(&st);
        auto buffer = dpb->getBuffer(&st);
        fb::Ref<Firebird::IAttachment> att(
            create ? provider->createDatabase(&st, login.Database.c_str(), length, buffer)
                   : provider->attachDatabase(&st, login.Database.c_str(), length, buffer));
        // The parameter buffer belongs to the builder, so the builder may go only after the call
        // that reads the buffer.
        dpb->dispose();
        return att;
    });
}

void Detach(fb::Ref<Firebird::IAttachment>& att) {
    fb::Translate([&] {
        fb::Status st;
        att->detach(&st);
        // A successful detach also releases the interface, so the reference must give up its
        // pointer without releasing it again. The commits and the cursor close in this code follow
        // the same rule.
        att.Forget();
    });
}

// Each statement is committed by itself, so a table made by one statement is there for the next.
void Run(Firebird::IAttachment* att, const std::string& sql) {
    fb::Translate([&] {
        fb::Status st;
        fb::Ref<Firebird::ITransaction> tx(att->startTransaction(&st, 0, nullptr));
        // The length 0 tells Firebird that the SQL text ends at its zero byte, and 3 is the SQL
        // dialect, the same one Open sets for new databases.
        att->execute(&st, tx.get(), 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
        tx->commit(&st);
        tx.Forget();
    });
}

void RunAll(const TLogin& login, const std::vector<std::string>& statements) {
    auto att = Open(login, false);
    for (const auto& sql : statements) Run(att.get(), sql);
    Detach(att);
}

std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    // A file that cannot be opened and one without a line are treated alike, as a sign that the
    // server is not up.
    if (!in || !std::getline(in, line))
        throw Exception("The Firebird test server is not running (" + file.string() + " missing)");
    return line;
}

}  // namespace

TTestDatabase::TTestDatabase(const std::vector<std::string>& ddl) {
    std::string pattern = (fs::temp_directory_path() / "quillon-fbdb-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
    // the name of the new folder.
    if (!mkdtemp(pattern.data())) throw Exception("Cannot create a temporary folder");
    folder_ = pattern;
    path_ = folder_ + "/test.fdb";
    auto att = Open({path_, {}}, true);
    // Creation ends its connection first; RunAll then attaches again to run the DDL.
    Detach(att);
    RunAll({path_, {}}, ddl);
}

TTestDatabase::~TTestDatabase() {
    std::error_code ignored;
    // The overload with an error code does not throw for a failed removal, which matters inside a
    // destructor.
    fs::remove_all(folder_, ignored);
}

std::vector<std::string> TTestDatabase::ConnectionParams() const {
    return {"Database=" + path_, "User_Name=SYSDBA"};
}

void TTestDatabase::Execute(const std::string& sql) const { RunAll({path_, {}}, {sql}); }

// Returns the first column of the first row as a 64-bit integer, or 0 when the query gives no row.
std::int64_t TTestDatabase::QueryInt(const std::string& sql) const {
    auto att = Open({path_, {}}, false);
    std::int64_t value = fb::Translate([&] {
        fb::Status st;
        fb::Ref<Firebird::ITransaction> tx(att->startTransaction(&st, 0, nullptr));
        fb::Ref<Firebird::IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(&st, 1));
        // Describes the wanted output instead of taking the column's own type, so Firebird
        // converts, for example, a SMALLINT to 64 bits. The low bit of the type marks the column
        // as nullable.
        builder->setType(&st, 0, SQL_INT64 | 1);
        builder->setLength(&st, 0, sizeof(std::int64_t));
        builder->setScale(&st, 0, 0);
        fb::Ref<Firebird::IMessageMetadata> out(builder->getMetadata(&st));
        // The buffer takes its size from the metadata because the message holds more than the
        // value; getOffset tells where the value lies in it.
        std::vector<std::uint8_t> row(out->getMessageLength(&st));
        fb::Ref<Firebird::IResultSet> rs(
            att->openCursor(&st, tx.get(), 0, sql.c_str(), 3, nullptr, nullptr, out.get(), nullptr, 0));
        std::int64_t result = 0;
        if (rs->fetchNext(&st, row.data()) == Firebird::IStatus::RESULT_OK)
            std::memcpy(&result, row.data() + out->getOffset(&st, 0), sizeof result);
        rs->close(&st);
        rs.Forget();
        tx->commit(&st);
        tx.Forget();
        return result;
    });
    Detach(att);
    return value;
}

std::string TFirebirdServer::ConnectionString(const std::string& file) const {
    // With host h, port 3051, folder /d and file a.fdb this gives h/3051:/d/a.fdb.
    return Host + "/" + std::to_string(Port) + ":" + DataDir + "/" + file;
}

TFirebirdServer FixtureServer() {
    const char* home = std::getenv("FB_TEST_HOME");
    if (!home || !*home) throw Exception("FB_TEST_HOME is not set: run the test through ctest");
    TFirebirdServer server;
    // The port is kept as text; a line that does not start with a number makes stoi throw.
    server.Port = std::stoi(ReadLine(fs::path(home) / "port"));
    server.Password = ReadLine(fs::path(home) / "password");
    server.DataDir = (fs::path(home) / "data").string();
    return server;
}

std::string CreateServerDatabase(const TFirebirdServer& server, const std::string& file,
                                 const std::vector<std::string>& ddl) {
    std::error_code ignored;
    // Removes what an earlier run left, because creating a database over an existing file fails. A
    // file that is not there is no error. This works on the local file system, so the server's
    // data folder must be reachable from the test.
    fs::remove(fs::path(server.DataDir) / file, ignored);
    TLogin login{server.ConnectionString(file), server.Password};
    auto att = Open(login, true);
    Detach(att);
    RunAll(login, ddl);
    // Hands back the full connection string, not the bare file name, so that callers can attach
    // with it directly.
    return login.Database;
}

}  // namespace quillon::testfb
