/*
 * Builds the TLS context for the server's connections: protocol and ciphers first, then the
 * certificate and its key. A step that fails raises an exception, so the caller gets either a
 * fully configured context or none.
 */
#include "http/TlsContext.h"

#include <openssl/ssl.h>

#include <boost/system/error_code.hpp>

#include "common/Exception.h"
#include "http/HttpServer.h"

namespace quillon::http {

namespace ssl = boost::asio::ssl;

namespace {
constexpr const char* kCipherList =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
}  // namespace

std::shared_ptr<TTlsContext> CreateTlsContext(const std::string& certFile, const std::string& keyFile) {
    auto tls = std::make_shared<TTlsContext>();
    // Borrowed from Context, which goes on owning it; it must not be freed here.
    SSL_CTX* native = tls->Context.native_handle();
    // Equal bounds pin the version. The cipher list below does not govern TLS 1.3, so raising the
    // maximum would admit suites it does not name.
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1) {
        throw Exception("Could not restrict TLS to version 1.2");
    }
    // Forward secrecy and authenticated encryption only, in the server's order; renegotiation
    // would let a client make the server repeat the expensive handshake at will.
    if (SSL_CTX_set_cipher_list(native, kCipherList) != 1) throw Exception("Could not set the TLS cipher list");
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    // Clients are asked for no certificate, so the handshake does not identify them.
    tls->Context.set_verify_mode(ssl::verify_none);
    boost::system::error_code ec;
    tls->Context.use_certificate_chain_file(certFile, ec);
    if (ec) throw Exception("Could not load certificate file \"" + certFile + "\": " + ec.message());
    tls->Context.use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec) throw Exception("Could not load key file \"" + keyFile + "\": " + ec.message());
    // Compares the certificate and key already loaded into the context, so it has to come after
    // both.
    if (SSL_CTX_check_private_key(native) != 1) {
        throw Exception("The key file \"" + keyFile + "\" does not match the certificate \"" + certFile + "\"");
    }
    return tls;
}

}  // namespace quillon::http
