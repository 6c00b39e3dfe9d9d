#pragma once
// Firebird for tests: fresh embedded databases and the private TCP server of the CTest fixture.
//
// Embedded: TTestDatabase creates an empty UTF8 database file in a temporary folder of its own,
// runs the DDL it is given, and removes folder and file when it goes. Execute and QueryInt work
// on the file directly (their own attachment and transaction), independent of the code under
// test, so a test can prepare rows and check what was committed.
//
// TCP: tests registered with quillon_firebird_test(<name> SERVER) in CMake require the
// FirebirdServer fixture, which starts scripts/firebird-test-server.sh with FB_HOME inside the
// build folder; FixtureServer() reads its port and password from there (environment variable
// FB_TEST_HOME). Server tests use databases of their own, created with CreateServerDatabase: an
// embedded open of a file the server holds would fail.
//
// Errors raise quillon::Exception with Firebird's message.

#include <cstdint>
#include <string>
#include <vector>

#include "firebird/FirebirdQuery.h"

namespace quillon::testfb {

class TTestDatabase {
public:
    explicit TTestDatabase(const std::vector<std::string>& ddl = {});
    ~TTestDatabase();
    TTestDatabase(const TTestDatabase&) = delete;
    TTestDatabase& operator=(const TTestDatabase&) = delete;

    const std::string& Path() const noexcept { return path_; }
    // "Database=<file>" and "User_Name=SYSDBA": the parameters of a TFirebirdConnection (or of the
    // [Parameter] section of connect.ini) that open this file embedded.
    std::vector<std::string> ConnectionParams() const;

    // Runs one statement in a transaction of its own and commits it.
    void Execute(const std::string& sql) const;
    // The first column of the first row of a query as an integer (count(*) and the like).
    std::int64_t QueryInt(const std::string& sql) const;

private:
    std::string folder_;
    std::string path_;
};

struct TFirebirdServer {
    std::string Host = "127.0.0.1";
    int Port = 0;
    std::string Password;  // of SYSDBA
    std::string DataDir;   // where the server may create database files

    // "host/port:DataDir/file", the Database parameter that reaches `file` over TCP.
    std::string ConnectionString(const std::string& file) const;
};

// The fixture's server; raises quillon::Exception when FB_TEST_HOME is not set or not started.
TFirebirdServer FixtureServer();

// Creates (afresh) `file` on the server as SYSDBA over TCP, runs `ddl` in it, and returns its
// connection string.
std::string CreateServerDatabase(const TFirebirdServer& server, const std::string& file,
                                 const std::vector<std::string>& ddl = {});

// Binds `value` as `type` to parameter `param` of `query`.
inline void BindParam(firebird::TFirebirdQuery& query, std::size_t param, dbaccess::TFieldType type,
                      const dbaccess::Variant& value) {
    query.Bind({{param, type, &value}});
}

}  // namespace quillon::testfb
