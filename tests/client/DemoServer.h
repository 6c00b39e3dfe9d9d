#pragma once
// The real QuillonAppserver binary on an embedded database with the demo's tables (customers,
// orders) plus a table of 1000 numbers for long results, for the tests of the client library and
// of quillon-sql. Optionally with Basic credentials and a TLS listener whose self-signed
// certificate (for 127.0.0.1) lies at CertFile().

#include <cstdint>
#include <string>

#include "FirebirdTestSupport.h"
#include "integration/AppserverProcess.h"

namespace quillon::testing {

struct TDemoServerOptions {
    std::string UserName;
    std::string Password;  // in the clear; written scrambled into connect.ini
    bool Tls = false;
};

class TDemoServer {
public:
    explicit TDemoServer(const TDemoServerOptions& options = {});

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string TlsUrl() const { return "https://127.0.0.1:" + std::to_string(tlsPort_); }
    std::string CertFile() const;
    // The first column of the first row, through a remote database of its own: the server holds
    // the file, so the test cannot open it embedded while the server runs.
    std::int64_t QueryInt(const std::string& sql) const;

private:
    testfb::TTestDatabase database_;
    std::string userName_;
    std::string password_;
    TAppserverProcess server_;
    std::uint16_t port_ = 0;
    std::uint16_t tlsPort_ = 0;
};

}  // namespace quillon::testing
