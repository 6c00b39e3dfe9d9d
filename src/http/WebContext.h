#pragma once
// TWebContext: one request with its response, and the request's path segments relative to the
// base URL of the module that handles it.

#include <string>
#include <utility>
#include <vector>

#include "http/WebRequest.h"
#include "http/WebResponse.h"

namespace quillon::http {

class TWebContext {
public:
    TWebContext(TWebRequest& request, TWebResponse& response, std::vector<std::string> relativeSegments)
        : request_(request), response_(response), relative_(std::move(relativeSegments)) {}

    TWebRequest& Request() noexcept { return request_; }
    TWebResponse& Response() noexcept { return response_; }
    // The request's path segments after the module's base URL segments.
    const std::vector<std::string>& RelativeSegments() const noexcept { return relative_; }

private:
    TWebRequest& request_;
    TWebResponse& response_;
    std::vector<std::string> relative_;
};

}  // namespace quillon::http
