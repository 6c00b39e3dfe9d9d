#pragma once
// ServeConnection: one accepted connection served on the calling worker thread, from its first
// byte to its close: the PROXY header of a trusted proxy, the TLS handshake where the local port
// asks for it (within the header deadline), the request head (within the header deadline), the
// body (at the minimum rate), the module's answer through a TSocketSink, and the close, whose
// last write comes after the connection's slot is given back. Requests the server cannot read
// are answered here (400, 413, 501) and the rest of their bytes drained for a moment.

#include "http/HttpConnection.h"
#include "http/ServerSettings.h"
#include "http/WebDispatcher.h"

namespace quillon::http {

void ServeConnection(TConnection& connection, const TServerSettings& settings, TWebDispatcher& dispatcher) noexcept;

}  // namespace quillon::http
