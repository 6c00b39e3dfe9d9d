/*
 * Turns the raw parts of a request into what a module reads. The constructor splits the target
 * into decoded path segments and settles the method, which an override header can replace on a
 * POST. Module base URLs go through the same SplitPathSegments, so the two can be compared segment
 * by segment. Credentials are extracted later, on the first call that asks for them.
 */
#include "http/WebRequest.h"

#include <array>
#include <utility>

#include "common/Ascii.h"
#include "http/BasicAuth.h"

namespace quillon::http {

namespace {

std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must exist: in "%4" the index i + 2 is past the end, so the percent sign is
        // copied. "%2F" gives 2 * 16 + 15 = 47, a slash.
        const int high = s[i] == '%' && i + 2 < s.size() ? ascii::HexDigit(s[i + 1]) : -1;
        const int low = high >= 0 ? ascii::HexDigit(s[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

THttpMethod MethodFromName(std::string_view name) noexcept {
    static constexpr std::array<std::pair<std::string_view, THttpMethod>, 7> Methods{{
        {"GET", THttpMethod::Get},
        {"POST", THttpMethod::Post},
        {"PUT", THttpMethod::Put},
        {"DELETE", THttpMethod::Delete},
        {"HEAD", THttpMethod::Head},
        {"PATCH", THttpMethod::Patch},
        {"OPTIONS", THttpMethod::Options},
    }};
    for (const auto& [token, method] : Methods) {
        if (token == name) return method;
    }
    return THttpMethod::Other;
}

}  // namespace

std::vector<std::string> SplitPathSegments(std::string_view target) {
    // An absolute-form target ("http://host/path") carries its path after the authority.
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos &&
                                               target.find_first_of("/?#") > scheme) {
        const auto pathStart = target.find_first_of("/?#", scheme + 3);
        target = pathStart == std::string_view::npos ? std::string_view{} : target.substr(pathStart);
    }
    target = target.substr(0, target.find_first_of("?#"));
    std::vector<std::string> segments;
    while (!target.empty()) {
        const auto slash = target.find('/');
        const auto part = target.substr(0, slash);
        // Decoding after the split keeps an escaped slash inside its segment: "a%2Fb" becomes the
        // single segment "a/b".
        if (!part.empty()) segments.push_back(PercentDecode(part));
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return segments;
}

TWebRequest::TWebRequest(std::string methodToken, std::string target, THeaderCollection headers, std::string body,
                         std::string remoteAddress)
    : methodName_(ascii::ToUpper(methodToken)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      segments_(SplitPathSegments(target_)),
      body_(std::move(body)),
      remoteAddress_(std::move(remoteAddress)) {
    if (methodName_ == "POST") {
        for (const char* overrideHeader : {"X-HTTP-Method-Override", "X-HTTP-Method", "X-METHOD-OVERRIDE"}) {
            if (auto value = Header(overrideHeader); !value.empty()) {
                // The value is not checked here; an unlisted one becomes the method name and maps
                // to Other.
                methodName_ = ascii::ToUpper(value);
                break;
            }
        }
    }
    method_ = MethodFromName(methodName_);
}

const TBasicCredentials& TWebRequest::Credentials() const {
    if (!credentials_) {
        TBasicCredentials credentials;
        credentials.Present = ExtractBasicCredentials(*this, credentials.UserName, credentials.Password);
        // A failed extraction is stored too, with Present false, so it is not repeated.
        credentials_ = std::move(credentials);
    }
    return *credentials_;
}

}  // namespace quillon::http
