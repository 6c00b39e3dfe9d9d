/*
 * Checks how a dispatcher picks a module by base URL and what it answers when none matches. Route
 * sends a GET through the dispatcher into a sink that keeps just the status. The chosen module
 * writes its name and the leftover path segments into the X-Route header, so one string comparison
 * proves both the choice and the cut.
 */
#include "http/WebDispatcher.h"

#include <gtest/gtest.h>

namespace quillon::http {
namespace {

class TNullSink final : public TResponseSink {
public:
    void SendHeaders(int s, const THeaderCollection&, bool) override { status = s; }
    void SendBody(const void*, std::size_t) override {}
    void Finish(const THeaderCollection&) override {}
    int status = 0;
};

// Answers with its own name and the relative segments it was given.
class TNamedModule final : public TWebModule {
public:
    TNamedModule(std::string base, std::string name) : TWebModule(std::move(base)), name_(std::move(name)) {}
    void ProcessRequest(TWebContext& context) override {
        std::string text = name_;
        for (const auto& s : context.RelativeSegments()) text += "|" + s;
        context.Response().SetStatusCode(200);
        context.Response().SetHeader("X-Route", text);
    }

private:
    std::string name_;
};

// The status comes from the sink, so it is the one really sent. The route is read from the
// response and is empty when no module set it.
std::string Route(TWebDispatcher& dispatcher, const std::string& target, int* status = nullptr) {
    TNullSink sink;
    TWebRequest request("GET", target, {}, "", "");
    TWebResponse response(sink);
    dispatcher.Dispatch(request, response);
    EXPECT_TRUE(response.Completed());
    if (status) *status = sink.status;
    return response.Header("X-Route");
}

TEST(WebDispatcher, LongestCaseInsensitiveBaseUrlPrefixWins) {
    TWebDispatcher dispatcher;
    dispatcher.AddModule(std::make_unique<TNamedModule>("/api", "api"));
    dispatcher.AddModule(std::make_unique<TNamedModule>("", "root"));
    dispatcher.AddModule(std::make_unique<TNamedModule>("/api/v2/", "v2"));
    // Prefixes match by whole segments, so /apix goes to root and not to /api. /Api/V2/x fits both
    // /api and /api/v2/; the longer one wins although it was added last.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "root"},
        {"/open", "root|open"},
        {"/API", "api"},
        {"/api/databases/X", "api|databases|X"},
        {"/Api/V2/x", "v2|x"},
        {"/api/v3", "api|v3"},
        {"/apix", "root|apix"},
    };
    for (const auto& [target, route] : cases) EXPECT_EQ(Route(dispatcher, target), route) << target;
}

TEST(WebDispatcher, NoClaimingModuleAnswers404) {
    TWebDispatcher dispatcher;
    dispatcher.AddModule(std::make_unique<TNamedModule>("/api", "api"));
    int status = 0;
    EXPECT_EQ(Route(dispatcher, "/other", &status), "");
    EXPECT_EQ(status, 404);
    dispatcher.ClearModules();
    // Route copies the status from a new sink that starts at 0, so this 404 can't be left over
    // from the call before.
    EXPECT_EQ(Route(dispatcher, "/api", &status), "");
    EXPECT_EQ(status, 404);
}

}  // namespace
}  // namespace quillon::http
