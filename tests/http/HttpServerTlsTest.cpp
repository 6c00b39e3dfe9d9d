/*
 * Runs the HTTP server on real loopback sockets with a TLS port beside a plain one and checks
 * which protocol versions, ciphers and certificate files it accepts. The fixture writes fresh PEM
 * files, then installs the TLS context, two bindings and the port callback before it activates the
 * server. That callback decides per port whether TLS is spoken and records the port in queried_,
 * which the tests read back after a request. Cipher selection is checked with the openssl command
 * line tool, so that must be on the path.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>

#include "common/Exception.h"
#include "http/TestServer.h"

namespace quillon::http {
namespace {

namespace fs = std::filesystem;
using quillon::testing::HttpResult;
using quillon::testing::Send;
using quillon::testing::TlsVersion;

// A throwaway self-signed certificate (EC P-256) with its key, written as PEM files.
class TCertificateFiles {
public:
    // The process id keeps parallel test processes apart. Two objects alive in one process would
    // share the directory, and the first one destroyed would delete the files of both.
    TCertificateFiles() : dir_(fs::temp_directory_path() / ("quillon-tls-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        Write(CertFile(), KeyFile());
        Write(OtherCertFile(), OtherKeyFile());
    }
    ~TCertificateFiles() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string CertFile() const { return (dir_ / "cert.pem").string(); }
    std::string KeyFile() const { return (dir_ / "key.pem").string(); }
    std::string OtherCertFile() const { return (dir_ / "other-cert.pem").string(); }
    std::string OtherKeyFile() const { return (dir_ / "other-key.pem").string(); }

private:
    // Returns void because the fatal ASSERT macros can only be used in void functions.
    static void Write(const std::string& certPath, const std::string& keyPath) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        ASSERT_NE(key, nullptr);
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago until a day from now, so a small clock difference doesn't make it
        // not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        // Issuer equal to subject makes the certificate self-signed. Signing has to come after
        // this, as the signature covers all the fields set above.
        X509_set_issuer_name(cert, name);
        ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
        FILE* f = std::fopen(certPath.c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
        f = std::fopen(keyPath.c_str(), "w");
        // A null cipher writes the key unencrypted, so loading it needs no passphrase.
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    fs::path dir_;
};

// One server with a plain port and a TLS port, as the service runs it.
class TTlsServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server.SetIOHandler(CreateTlsContext(files_.CertFile(), files_.KeyFile()));
        // Both bindings ask for port 0, so the system picks the numbers. Nothing in the bindings
        // marks one as TLS: the first becomes the plain port only through the callback below.
        server_.server.AddBinding({TAddressFamily::IPv4, 0});
        server_.server.AddBinding({TAddressFamily::IPv4, 0});
        server_.server.SetOnQuerySSLPort([this](std::uint16_t port) {
            queried_ = port;
            // Looked up on each query because the port numbers are known only after activation.
            // With bound ports 40001 and 40002, 40001 gives false (plain) and 40002 gives true
            // (TLS).
            return port != server_.server.BoundPorts()[0];
        });
        server_.server.SetActive(true);
        plainPort_ = server_.server.BoundPorts()[0];
        tlsPort_ = server_.server.BoundPorts()[1];
    }

    HttpResult Get(std::uint16_t port, bool tls, TlsVersion version = TlsVersion::Any) {
        auto request = server_.Request("GET", "/hello");
        // Request fills in the first bound port, which is the plain one, so the port has to be
        // replaced here.
        request.port = port;
        request.tls = tls;
        request.tlsVersion = version;
        return Send(request);
    }

    // Declared before server_, so the server is destroyed before the files are removed.
    TCertificateFiles files_;
    testing::TTestServer server_{[](TWebContext& c) {
        c.Response().SetStatusCode(200);
        c.Response().Body().Write("secret hello");
    }};
    // Atomic because the callback may set it on a server thread while the test thread reads it.
    std::atomic<std::uint16_t> queried_ = 0;
    std::uint16_t plainPort_ = 0;
    std::uint16_t tlsPort_ = 0;
};

TEST_F(TTlsServer, Tls12ClientIsServedOnTheTlsPort) {
    // Any lets the client offer newer versions too, and the connection must still succeed although
    // a client limited to TLS 1.3 is refused.
    for (auto version : {TlsVersion::Tls12Only, TlsVersion::Any}) {
        const HttpResult r = Get(tlsPort_, true, version);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "secret hello");
        EXPECT_EQ(queried_, tlsPort_);
    }
}

TEST_F(TTlsServer, PlainPortStaysPlain) {
    const HttpResult r = Get(plainPort_, false);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "secret hello");
    EXPECT_EQ(queried_, plainPort_);
}

TEST_F(TTlsServer, WrongProtocolOnEitherPortFails) {
    const HttpResult plainOnTls = Get(tlsPort_, false);
    EXPECT_FALSE(plainOnTls.ok());
    // Not even an error answer in clear text may come back from the TLS port.
    EXPECT_EQ(plainOnTls.body, "");
    const HttpResult tlsOnPlain = Get(plainPort_, true);
    EXPECT_FALSE(tlsOnPlain.ok());
    EXPECT_NE(tlsOnPlain.error.find("TLS handshake failed"), std::string::npos) << tlsOnPlain.error;
}

TEST_F(TTlsServer, Tls13OnlyClientIsRefused) {
    const HttpResult r = Get(tlsPort_, true, TlsVersion::Tls13Only);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("TLS handshake failed"), std::string::npos) << r.error;
    EXPECT_EQ(Get(tlsPort_, true).status, 200);  // the server survives it
}

// The cipher `openssl s_client` negotiates when it offers `ciphers` in that order; "" when the
// handshake fails.
std::string NegotiatedCipher(std::uint16_t port, const std::string& ciphers) {
    // Security level 0 lets the client offer weak ciphers, so a refusal comes from the server and
    // not from the client's own policy. The empty standard input ends the session after the
    // handshake.
    const std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                " -tls1_2 -cipher '" + ciphers + ":@SECLEVEL=0' </dev/null 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    // Not an empty string, which would pass for a refused handshake.
    if (!pipe) return "popen failed";
    std::string output;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    ::pclose(pipe);
    const std::string marker = "Cipher is ";
    const auto at = output.find(marker);
    if (at == std::string::npos) return "";
    // Takes the text between the marker and the line end. With the marker at 14 and the newline at
    // 53, the name starts at 24 and has 53 - 14 - 10 = 29 characters, the length of
    // ECDHE-ECDSA-AES128-GCM-SHA256.
    const std::string cipher = output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
    return cipher == "(NONE)" ? "" : cipher;
}

TEST_F(TTlsServer, OnlyForwardSecretAeadCiphersInTheServersOrder) {
    struct Case {
        const char* offered;
        const char* negotiated;
    };
    // The refused suites lack an ephemeral key exchange (AES128-GCM-SHA256), an AEAD mode
    // (ECDHE-ECDSA-AES128-SHA) or both (AES128-SHA). In the row with two GCM suites the client
    // puts AES128 first and still gets AES256, which shows that the server's order decides.
    const Case cases[] = {
        {"AES128-SHA", ""},
        {"AES256-SHA256", ""},
        {"AES128-GCM-SHA256", ""},
        {"ECDHE-ECDSA-AES128-SHA", ""},
        {"ECDHE-ECDSA-AES256-SHA384", ""},
        {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
        {"AES128-SHA:ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NegotiatedCipher(tlsPort_, c.offered), c.negotiated) << c.offered;
    }
}

TEST(TlsContext, BadFilesFailWithTheReason) {
    TCertificateFiles files;
    // The good pair must load first, so that the failures below can be put down to the changed
    // argument.
    EXPECT_NO_THROW(CreateTlsContext(files.CertFile(), files.KeyFile()));
    // In order: missing certificate, missing key, a valid key that belongs to another certificate,
    // and a key file where a certificate is expected.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {files.CertFile() + ".missing", files.KeyFile()},
        {files.CertFile(), files.KeyFile() + ".missing"},
        {files.CertFile(), files.OtherKeyFile()},
        {files.KeyFile(), files.KeyFile()},
    };
    for (const auto& [cert, key] : bad) {
        try {
            CreateTlsContext(cert, key);
            ADD_FAILURE() << cert << " " << key;
        } catch (const Exception& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
}

}  // namespace
}  // namespace quillon::http
