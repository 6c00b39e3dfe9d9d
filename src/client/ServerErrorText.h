#pragma once
// The server reports an error in two forms: the body of a 500 answer ("Exception Class: <kind>
// \r\nMessage: <message>") and the in-band error record of a streamed answer ("<kind>:
// <message>"). Both become a EServerError with kind and message apart, and the code the answer's
// "remdb-error-code" header (or trailer) gave.

#include <cstddef>
#include <string_view>

#include "client/ByteSource.h"
#include "client/ClientError.h"

namespace quillon::client {

// How much of a 500 answer's text is kept: its start, with a note that the rest was cut.
inline constexpr std::size_t kErrorTextLimit = 64 * 1024;

// The error of a 500 answer whose (uncompressed) body is read from `body`.
EServerError ErrorFromAnswer(TByteSource& body, const std::string& code = {});
EServerError ErrorFromAnswerBody(std::string_view body, const std::string& code = {});
EServerError ErrorFromErrorRecord(std::string_view text, const std::string& code = {});

}  // namespace quillon::client
