#pragma once
// TWebModule: the base of everything that answers requests under a base URL, with the middleware
// (TMiddleware) that runs around its ProcessRequest.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/WebContext.h"

namespace quillon::http {

// A stage run around a module's ProcessRequest; calls `next` to go on.
class TMiddleware {
public:
    virtual ~TMiddleware() = default;
    virtual void Process(TWebContext& context, const std::function<void()>& next) = 0;
};

class TWebModule {
public:
    explicit TWebModule(std::string baseUrl);
    virtual ~TWebModule();

    const std::string& BaseUrl() const noexcept { return baseUrl_; }
    const std::vector<std::string>& BaseSegments() const noexcept { return baseSegments_; }
    // Whether the base URL segments are a case-insensitive prefix of the request's segments.
    bool Claims(const std::vector<std::string>& pathSegments) const;
    void AddMiddleware(std::unique_ptr<TMiddleware> middleware);

    // Runs the middleware chain around ProcessRequest.
    void Handle(TWebContext& context);
    virtual void ProcessRequest(TWebContext& context) = 0;
    // Runs as soon as the request's headers have arrived, before "100 Continue" and before any
    // body byte is read (`headersOnly` has an empty body). False: `response` holds the answer,
    // which goes out at once, and the connection closes without the body being read.
    virtual bool Preflight(const TWebRequest& headersOnly, TWebResponse& response);

private:
    std::string baseUrl_;
    std::vector<std::string> baseSegments_;
    std::vector<std::unique_ptr<TMiddleware>> middleware_;
};

}  // namespace quillon::http
