#pragma once
// TWebRequest: what a module sees of one request: method (after the override headers), headers,
// path segments, body and peer address. No Beast or Asio type appears here.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/CancelSignal.h"
#include "http/HeaderCollection.h"

namespace quillon::http {

enum class THttpMethod { Get, Post, Put, Delete, Head, Patch, Options, Other };

// Path of a request target (or base URL) without query and fragment, split at "/", empty parts
// dropped, each part percent-decoded (a malformed escape stays as written).
std::vector<std::string> SplitPathSegments(std::string_view target);

// Basic credentials ("authorization: Basic base64(user:password)") as a request carries them.
struct TBasicCredentials {
    bool Present = false;  // the header is there, well-formed (see ExtractBasicCredentials)
    std::string UserName;
    std::string Password;
};

class TWebRequest {
public:
    TWebRequest() = default;
    // `methodToken` as on the request line; `target` the request URL (path and query).
    TWebRequest(std::string methodToken, std::string target, THeaderCollection headers, std::string body,
                std::string remoteAddress);

    // The method after the override headers: upper-cased token, and for a POST the first
    // non-empty of "X-HTTP-Method-Override", "X-HTTP-Method", "X-METHOD-OVERRIDE".
    THttpMethod Method() const noexcept { return method_; }
    const std::string& MethodName() const noexcept { return methodName_; }
    const std::string& Target() const noexcept { return target_; }
    // Every value of the header joined by "," in arrival order; "" when absent. Case-insensitive.
    std::string Header(std::string_view name) const { return headers_.Value(name); }
    bool HasHeader(std::string_view name) const { return headers_.Has(name); }
    const THeaderCollection& Headers() const noexcept { return headers_; }
    const std::vector<std::string>& PathSegments() const noexcept { return segments_; }
    const std::string& Body() const noexcept { return body_; }
    // The server builds the request from its headers first and adds the body once it is read.
    void SetBody(std::string body) noexcept { body_ = std::move(body); }
    // The peer's IP address as text; "" when the server cannot tell.
    const std::string& RemoteAddress() const noexcept { return remoteAddress_; }
    // Fired by the server when the request's work should end early: "the client disconnected",
    // "the service is stopping". Shared by copies of the request.
    CancelSignal& Cancellation() const noexcept { return *cancellation_; }
    // The request's Basic credentials, decoded on first use and kept: however many checks a
    // request passes (before its body is read and after), its credentials are decoded once.
    // Used by the one thread that serves the request.
    const TBasicCredentials& Credentials() const;

private:
    std::string methodName_;
    THttpMethod method_ = THttpMethod::Other;
    std::string target_;
    THeaderCollection headers_;
    std::vector<std::string> segments_;
    std::string body_;
    std::string remoteAddress_;
    std::shared_ptr<CancelSignal> cancellation_ = std::make_shared<CancelSignal>();
    mutable std::optional<TBasicCredentials> credentials_;
};

}  // namespace quillon::http
