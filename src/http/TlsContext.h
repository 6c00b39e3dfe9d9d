#pragma once
// TTlsContext: the OpenSSL server context that CreateTlsContext (HttpServer.h) makes and the
// connections of a THttpServer share; internal to the HTTP layer, since it brings Asio's TLS in.
// Session tickets are on (OpenSSL's default), so a returning client resumes without the full
// handshake.

#include <boost/asio/ssl/context.hpp>

namespace quillon::http {

class TTlsContext {
public:
    boost::asio::ssl::context Context{boost::asio::ssl::context::tls_server};
};

}  // namespace quillon::http
