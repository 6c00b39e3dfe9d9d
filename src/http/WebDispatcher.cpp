/*
 * Picks a module by the request's path segments, lets it fill the response and turns an escaping
 * exception into a plain-text 500 answer. Dispatch completes the response in all its paths, while
 * Preflight does so only when the module refuses or throws. Both hold the mutex shared for the
 * whole call; changes to the modules or the error log take it exclusively and so wait for running
 * requests.
 */
#include "http/WebDispatcher.h"

#include <mutex>

#include "common/Exception.h"

namespace quillon::http {

void TWebDispatcher::AddModule(std::unique_ptr<TWebModule> module) {
    std::unique_lock lock(mutex_);
    modules_.push_back(std::move(module));
}

void TWebDispatcher::ClearModules() {
    std::vector<std::unique_ptr<TWebModule>> doomed;
    {
        std::unique_lock lock(mutex_);
        // Swapping into a local that outlives the inner block destroys the modules after the lock
        // is released.
        doomed.swap(modules_);
    }
}

void TWebDispatcher::SetErrorLog(TErrorLog log) {
    std::unique_lock lock(mutex_);
    errorLog_ = std::move(log);
}

TWebModule* TWebDispatcher::SelectModule(const std::vector<std::string>& segments) const {
    TWebModule* best = nullptr;
    for (const auto& module : modules_) {
        if (!module->Claims(segments)) continue;
        // The longest base wins: for /api/v1/users a module at /api/v1 (2 segments) beats one at
        // /api (1). On a tie the first added stays.
        if (!best || module->BaseSegments().size() > best->BaseSegments().size()) best = module.get();
    }
    return best;
}

void TWebDispatcher::Dispatch(TWebRequest& request, TWebResponse& response) {
    std::shared_lock lock(mutex_);
    TWebModule* module = SelectModule(request.PathSegments());
    if (!module) {
        response.SetStatusCode(404);
        response.Complete();
        return;
    }
    // Stays in range because Claims rejects paths shorter than the base.
    std::vector<std::string> relative(request.PathSegments().begin() + static_cast<std::ptrdiff_t>(module->BaseSegments().size()),
                                      request.PathSegments().end());
    TWebContext context(request, response, std::move(relative));
    try {
        module->Handle(context);
    } catch (const std::exception& e) {
        AnswerError(response, KindNameOf(e), e.what());
    } catch (...) {
        AnswerError(response, "Exception", "Unknown error");
    }
    response.Complete();
}

bool TWebDispatcher::Preflight(const TWebRequest& headersOnly, TWebResponse& response) {
    std::shared_lock lock(mutex_);
    TWebModule* module = SelectModule(headersOnly.PathSegments());
    if (!module) return true;
    try {
        if (module->Preflight(headersOnly, response)) return true;
    } catch (const std::exception& e) {
        AnswerError(response, KindNameOf(e), e.what());
    } catch (...) {
        AnswerError(response, "Exception", "Unknown error");
    }
    response.Complete();
    return false;
}

void TWebDispatcher::AnswerError(TWebResponse& response, const std::string& kindName, const std::string& message) {
    if (errorLog_) errorLog_("Exception on process requesting. " + kindName + ": " + message);
    // Status and headers cannot be replaced once sent, so the error is then only logged.
    if (response.HeadersSent()) return;
    response.ClearHeaders();
    response.ClearBody();
    // Buffered mode holds the text below back until the caller's Complete, which adds its
    // Content-Length.
    response.SetChunked(false);
    response.SetStatusCode(500);
    response.SetContentType("text/plain");
    response.Body().Write("Exception Class: " + kindName + " \r\nMessage: " + message);
}

}  // namespace quillon::http
