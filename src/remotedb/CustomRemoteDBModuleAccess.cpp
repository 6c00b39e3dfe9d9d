// The module's checks of who sends a request: the browser origin and, for the administration
// API, the host name (TRequestSourcePolicy); the credentials, early (Preflight) and once the
// remote database is resolved (CheckDatabaseAccess); and the one place a request is refused for
// its credentials.

#include <thread>

#include "common/Ascii.h"
#include "common/ErrorCodes.h"
#include "protocol/Wire.h"
#include "remotedb/CustomRemoteDBModule.h"
#include "remotedb/EngineEvents.h"

namespace quillon::remotedb {

using http::TWebContext;

namespace {

// A request a browser was made to send from a page of another site, or to a name that only
// rebinding made point here: refused before anything runs.
bool Forbid(http::TWebResponse& response) {
    response.SetStatusCode(403);
    response.SetHeader(protocol::kErrorCodeHeader, error_code::kForbidden);
    return false;
}

}  // namespace

// Credentials are checked as soon as the headers are in, before the body is read, but only where
// the routing refuses them whatever the body holds, and in the routing's order, so that every
// answer is the one the whole request gets: the administration API and the creation of a remote
// database (also the one a command for an unknown id makes) need the server's credentials; a
// request with another method, with too many segments, for "removedb", "removestatement" or
// "keepalive", or for a remote database that exists (whose own credentials are compared once it
// is resolved) or that may not be re-created is routed on as it is.
bool TCustomRemoteDBModule::Preflight(const http::TWebRequest& headersOnly, http::TWebResponse& response) {
    const auto& all = headersOnly.PathSegments();
    const std::size_t base = BaseSegments().size();
    const std::size_t count = all.size() > base ? all.size() - base : 0;
    const std::string command = count > 0 ? ascii::ToLower(all[base]) : std::string();
    if (!FRequestSource.OriginAllowed(headersOnly)) return Forbid(response);
    if (command == kApiRoute) {
        if (!FRequestSource.HostAllowedForAdministration(headersOnly)) return Forbid(response);
        return Authenticate(headersOnly, response, true);
    }
    if (headersOnly.Method() != http::THttpMethod::Post || count > 1) return true;
    if (count == 1) {
        if (HasOwnHandler(command)) return true;
        const std::string id = headersOnly.Header(protocol::kDbIdHeader);
        if (!id.empty() && FRegistry.Find(id)) return true;
        if (headersOnly.Header(protocol::kDbRecreateHeader) == protocol::kDenyRecreate) return true;
    }
    return Authenticate(headersOnly, response, false);
}

bool TCustomRemoteDBModule::Authenticate(const http::TWebRequest& request, http::TWebResponse& response, bool api) {
    const auto& [present, userName, password] = request.Credentials();
    if (present && (api ? ValidateApiCredentials(userName, password) : ValidateCredentials(userName, password)))
        return true;
    if (!(api ? RequiresApiAuthentication() : RequiresAuthentication())) return true;
    RefuseCredentials(request, response);
    return false;
}

// The one place a request is refused for its credentials.
void TCustomRemoteDBModule::RefuseCredentials(const http::TWebRequest& request, http::TWebResponse& response) {
    engine_events::AuthenticationFailed();
    if (FAuthFailures.Failed(request.RemoteAddress())) std::this_thread::sleep_for(http::TAuthFailureLog::kRefusalDelay);
    response.SetStatusCode(401);
    response.SetHeader("www-authenticate", "Basic");
    response.SetHeader(protocol::kErrorCodeHeader, error_code::kUnauthorized);
}

bool TCustomRemoteDBModule::CheckDatabaseAccess(TRemoteDatabase& database, TWebContext& context) {
    const auto& [carried, userName, password] = context.Request().Credentials();
    const bool present = carried || !RequiresAuthentication();
    // Both comparisons always run, so the time taken tells nothing about which one failed.
    const bool userMatches = http::ConstantTimeEquals(userName, database.UserName());
    const bool passwordMatches = http::ConstantTimeEquals(password, database.Password());
    if (present && userMatches && passwordMatches) return true;
    RefuseCredentials(context.Request(), context.Response());
    return false;
}

}  // namespace quillon::remotedb
