#pragma once
// The server reports an error in two forms: the body of a 500 answer ("Exception Class: <kind>
// \r\nMessage: <message>") and the in-band error record of a streamed answer ("<kind>:
// <message>"). Both become a EServerError with kind and message apart.

#include <string_view>

#include "client/ClientError.h"

namespace quillon::client {

EServerError ErrorFromAnswerBody(std::string_view body);
EServerError ErrorFromErrorRecord(std::string_view text);

}  // namespace quillon::client
