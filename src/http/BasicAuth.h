#pragma once
// Basic credentials of a request ("authorization: Basic base64(user:password)").

#include <optional>
#include <string>
#include <string_view>

#include "http/WebRequest.h"

namespace quillon::http {

// Exact comparison whose running time does not depend on where the texts differ: what a
// validator compares credentials with.
bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept;

// Strict Base64 (RFC 4648 alphabet, padded to a multiple of four): anything else is no value.
std::optional<std::string> DecodeBase64(std::string_view text);

// True when the request carries Basic credentials: the scheme word matches "Basic " ignoring
// case, the rest is valid Base64 and the decoded text holds a ":" (the password is everything
// after the first one). Otherwise both outputs are cleared.
bool ExtractBasicCredentials(const TWebRequest& request, std::string& user, std::string& password);

}  // namespace quillon::http
