/*
 * Answers the administration listener in two steps: Preflight turns away other methods from the
 * headers alone, then ProcessRequest picks the answer by the path. Readiness and metrics are asked
 * for again on each request that names them, so this code keeps no result between requests.
 */
#include "appserver/AdminModule.h"

#include "common/Ascii.h"
#include "metrics/PrometheusText.h"

namespace quillon::appserver {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

void Answer(http::TWebResponse& response, int status, std::string_view contentType, const std::string& body) {
    response.SetStatusCode(status);
    response.SetContentType(contentType);
    // A stored copy would let a probe read an earlier state, such as "ready" after the database
    // has gone.
    response.SetHeader("Cache-Control", "no-store");
    response.Body().Write(body);
}

}  // namespace

TAdminModule::TAdminModule(TReadinessCheck& readiness, TMetricsText metrics)
    : http::TWebModule(""), readiness_(readiness), metrics_(std::move(metrics)) {}

bool TAdminModule::Preflight(const http::TWebRequest& headersOnly, http::TWebResponse& response) {
    if (headersOnly.Method() == http::THttpMethod::Get || headersOnly.Method() == http::THttpMethod::Head) return true;
    response.SetStatusCode(405);
    response.SetHeader("Allow", "GET, HEAD");
    return false;
}

void TAdminModule::ProcessRequest(http::TWebContext& context) {
    auto& response = context.Response();
    const auto& segments = context.RelativeSegments();
    // Zero or several segments give an empty path, which matches no name: "/Ready" is answered,
    // "/ready/x" ends in 404.
    const std::string path = segments.size() == 1 ? ascii::ToLower(segments[0]) : std::string();
    if (path == "live") {
        Answer(response, 200, kPlainText, "ok");
    } else if (path == "ready") {
        const TReadinessCheck::TResult result = readiness_.Check();
        Answer(response, result.Ready ? 200 : 503, kPlainText, result.Message);
    } else if (path == "metrics") {
        Answer(response, 200, metrics::kPrometheusContentType, metrics_());
    } else {
        response.SetStatusCode(404);
    }
}

}  // namespace quillon::appserver
