#pragma once
// Hands one request to the module whose base URL claims it and turns whatever escapes the module
// into the error answer. Socket-free, so the server and the tests share the same rules.

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "http/WebModule.h"

namespace quillon::http {

class TWebDispatcher {
public:
    using TErrorLog = std::function<void(const std::string&)>;

    // The dispatcher owns the module. Modules may be added or cleared at any time; a request in
    // progress keeps its module until it has finished.
    void AddModule(std::unique_ptr<TWebModule> module);
    void ClearModules();
    void SetErrorLog(TErrorLog log);

    // Runs the request through its module and completes the response. Without a module that
    // claims the path the answer is 404.
    void Dispatch(TWebRequest& request, TWebResponse& response);
    // The claiming module's Preflight; false when it answered (the response is then complete).
    // An error escaping it is answered like one escaping the module.
    bool Preflight(const TWebRequest& headersOnly, TWebResponse& response);

private:
    TWebModule* SelectModule(const std::vector<std::string>& segments) const;
    void AnswerError(TWebResponse& response, const std::string& kindName, const std::string& message);

    mutable std::shared_mutex mutex_;
    std::vector<std::unique_ptr<TWebModule>> modules_;
    TErrorLog errorLog_;
};

}  // namespace quillon::http
