#pragma once
// What an answer tells a client program beside its status and body: the code of the error that
// ended the request ("remdb-error-code", with "remdb-error-gds" where the database gave its error
// number) and whether the remote database's transaction is open after the request
// ("remdb-transaction"). Until a chunked answer's headers have gone out they are headers that the
// error answer keeps; after that, trailers (announced by the answer's "Trailer").

#include <exception>
#include <string>

#include "http/WebResponse.h"

namespace quillon::remotedb {

// The thrower's code; else "connection-lost", "database-error" or "internal" by the error's kind.
std::string ErrorCodeOf(const std::exception& error);
void DescribeError(http::TWebResponse& response, const std::exception& error);
void DescribeTransaction(http::TWebResponse& response, bool open);
// The trailers a chunked answer may end with.
void AnnounceTrailers(http::TWebResponse& response);

}  // namespace quillon::remotedb
