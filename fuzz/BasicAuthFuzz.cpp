// Basic credentials from an "authorization" header of any bytes: either both outputs are cleared
// and the request has no credentials, or the header is "Basic " and strict Base64 of
// "user:password" whose decoded length follows from the text's (three bytes per four digits,
// less the padding), and the user name holds no ":".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/BasicAuth.h"
#include "http/WebRequest.h"

using namespace quillon::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string header(reinterpret_cast<const char*>(data), size);
    const TWebRequest request("POST", "/open", THeaderCollection{{"authorization", header}}, "", "127.0.0.1");
    const std::string stored = request.Header("authorization");

    std::string user = "stale", password = "stale";
    if (!ExtractBasicCredentials(request, user, password)) {
        if (!user.empty() || !password.empty()) std::abort();
        return 0;
    }
    if (user.find(':') != std::string::npos) std::abort();
    const std::string digits = stored.substr(6);
    std::size_t padding = 0;
    while (padding < digits.size() && digits[digits.size() - 1 - padding] == '=') ++padding;
    if (digits.size() % 4 != 0 || padding > 2) std::abort();
    if (user.size() + 1 + password.size() != digits.size() / 4 * 3 - padding) std::abort();
    if (!ConstantTimeEquals(*DecodeBase64(digits), user + ":" + password)) std::abort();
    return 0;
}
