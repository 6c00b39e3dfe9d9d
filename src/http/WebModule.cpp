/*
 * Matches a module's base segments against a request path and runs its middleware as nested calls
 * that end in ProcessRequest.
 */
#include "http/WebModule.h"

#include <algorithm>

#include "common/Ascii.h"

namespace quillon::http {

TWebModule::TWebModule(std::string baseUrl) : baseUrl_(std::move(baseUrl)), baseSegments_(SplitPathSegments(baseUrl_)) {}

TWebModule::~TWebModule() = default;

void TWebModule::AddMiddleware(std::unique_ptr<TMiddleware> middleware) { middleware_.push_back(std::move(middleware)); }

void TWebModule::Handle(TWebContext& context) {
    std::function<void(std::size_t)> run = [&](std::size_t index) {
        if (index == middleware_.size()) {
            ProcessRequest(context);
            return;
        }
        // A stage that does not call next ends the chain, and ProcessRequest is skipped. The
        // callback refers to run, a local of Handle, so it must not be kept after Handle returns.
        middleware_[index]->Process(context, [&run, index] { run(index + 1); });
    };
    run(0);
}

bool TWebModule::Preflight(const TWebRequest&, TWebResponse&) { return true; }

bool TWebModule::Claims(const std::vector<std::string>& pathSegments) const {
    // Needed before std::equal, which reads as many path segments as the base has. An empty base
    // claims every path.
    if (baseSegments_.size() > pathSegments.size()) return false;
    return std::equal(baseSegments_.begin(), baseSegments_.end(), pathSegments.begin(),
                      [](const std::string& a, const std::string& b) { return ascii::EqualsIgnoreCase(a, b); });
}

}  // namespace quillon::http
