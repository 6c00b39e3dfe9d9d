#pragma once
// TAdminModule: the administration listener's answers, GET only (anything else is refused with
// 405 before a body byte is read):
//   /live     200 "ok" while the process serves requests
//   /ready    200 "ok" when the database can be reached now, else 503 with the reason (see
//             TReadinessCheck)
//   /metrics  the server's metrics in the Prometheus text format
// Every other path is 404.

#include <functional>
#include <string>

#include "appserver/ReadinessCheck.h"
#include "http/WebModule.h"

namespace quillon::appserver {

class TAdminModule final : public http::TWebModule {
public:
    using TMetricsText = std::function<std::string()>;

    // Both must stay usable as long as the module serves requests.
    TAdminModule(TReadinessCheck& readiness, TMetricsText metrics);

    void ProcessRequest(http::TWebContext& context) override;
    bool Preflight(const http::TWebRequest& headersOnly, http::TWebResponse& response) override;

private:
    TReadinessCheck& readiness_;
    TMetricsText metrics_;
};

}  // namespace quillon::appserver
