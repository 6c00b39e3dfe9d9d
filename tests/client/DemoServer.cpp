/*
 * Builds a throwaway server for tests: an embedded database is filled from a fixed list of
 * statements, an ini text is put together from the options, and the server process is started on
 * it. The constructor does all of this in order, so a constructed object has a running server, and
 * each step that fails throws. The credentials written to the ini are also kept in the clear,
 * because QueryInt logs in with them through the client library. Members are destroyed in reverse
 * order, so the server goes before the database it uses.
 */
#include "DemoServer.h"

#include <cstdlib>
#include <stdexcept>

#include "appserver/Scramble.h"
#include "client/Session.h"
#include "integration/FreePort.h"

namespace quillon::testing {

namespace {

// The order matters: orders references customers, so that table and its rows come first. The block
// at the end fills numbers with 0 to 999.
const std::vector<std::string> kDemoTables = {
    "create table customers (id integer not null primary key, name varchar(60) not null,"
    " city varchar(40), since date)",
    "create table orders (id integer not null primary key, customer_id integer not null references customers(id),"
    " ordered_at timestamp not null, total numeric(12,2) not null, note varchar(200))",
    "insert into customers values (1, 'Anna Berger', 'Graz', '2019-03-01')",
    "insert into customers values (2, 'Jonas Maier', 'Linz', '2020-11-15')",
    "insert into customers values (3, 'Zoë Lindqvist', 'Malmö', '2022-06-30')",
    "insert into orders values (1, 1, '2024-01-10 09:30:00', 129.90, 'first order')",
    "insert into orders values (2, 1, '2024-02-02 14:05:00', 42.00, null)",
    "insert into orders values (3, 2, '2024-02-17 11:45:00', 980.50, 'express')",
    "insert into orders values (4, 3, '2024-03-05 16:20:00', 15.25, null)",
    "create table numbers (n integer not null primary key)",
    "execute block as declare i integer = 0; begin while (i < 1000) do begin"
    " insert into numbers values (:i); i = i + 1; end end",
};

}  // namespace

TDemoServer::TDemoServer(const TDemoServerOptions& options)
    : database_(kDemoTables), userName_(options.UserName), password_(options.Password) {
    // Chosen before the start because the port must stand in the ini and Url() is built from it.
    port_ = FreePort();
    std::string ini = "[Appserver]\nHTTPPort=" + std::to_string(port_) + "\n";
    // Without a user name neither line is written, and a password given alone is ignored.
    if (!options.UserName.empty())
        ini += "UserName=" + options.UserName + "\nPassword=" + appserver::ScrambleText(options.Password) + "\n";
    if (options.Tls) {
        tlsPort_ = FreePort();
        // The certificate goes into the server's own folder, while the ini names it by the
        // relative paths tls/cert.pem and tls/key.pem.
        const std::string tls = (server_.Folder() / "tls").string();
        const std::string command =
            "mkdir -p '" + tls + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
            " -nodes -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout '" + tls +
            "/key.pem' -out '" + tls + "/cert.pem' >/dev/null 2>&1";
        // The command's output is discarded, so its exit status is the one sign of failure.
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
        ini += "HTTPSPort=" + std::to_string(tlsPort_) + "\nCertFile=tls/cert.pem\nKeyFile=tls/key.pem\n";
    }
    // The database settings need a section of their own, so this header has to follow the last
    // [Appserver] line, including the optional TLS ones.
    ini += "\n[Parameter]\n";
    for (const auto& line : database_.ConnectionParams()) ini += line + "\n";
    server_.WriteConfig(ini);
    if (!server_.Start()) throw std::runtime_error("the server did not start: " + server_.Stderr());
}

// Opens a session for each call, so it sees only what other sessions have committed. A query
// without rows throws instead of returning a number that could pass for a result.
std::int64_t TDemoServer::QueryInt(const std::string& sql) const {
    client::TSessionOptions options;
    options.Url = Url();
    options.UserName = userName_;
    options.Password = password_;
    client::TSession session(options);
    auto rows = session.Query(sql);
    if (!rows->Next()) throw std::runtime_error("no row: " + sql);
    return rows->Value(0).AsInt64();
}

std::string TDemoServer::CertFile() const { return (server_.Folder() / "tls" / "cert.pem").string(); }

}  // namespace quillon::testing
