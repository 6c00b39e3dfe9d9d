#pragma once
// Basic credentials of a request ("authorization: Basic base64(user:password)").

#include <functional>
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

class TBasicAuthentication {
public:
    using TValidator = std::function<bool(const std::string& user, const std::string& password)>;
    explicit TBasicAuthentication(TValidator validate) : validate_(std::move(validate)) {}

    // True when credentials were extracted and the validator accepts them; the outputs hold
    // whatever was extracted either way.
    bool Authenticate(const TWebRequest& request, std::string& user, std::string& password) const;

private:
    TValidator validate_;
};

}  // namespace quillon::http
