#pragma once
// The server reports an error in two forms: the body of a 500 answer ("Exception Class: <kind>
// \r\nMessage: <message>") and the in-band error record of a streamed answer ("<kind>:
// <message>"). Both become a TServerError with kind and message apart.

#include <string_view>

#include "client/ClientErrors.h"

namespace quillon::client {

TServerError ErrorFromAnswerBody(std::string_view body);
TServerError ErrorFromErrorRecord(std::string_view text);

}  // namespace quillon::client
