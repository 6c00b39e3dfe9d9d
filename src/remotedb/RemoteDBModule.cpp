// The credential rules of TRemoteDBModule: the module's own user name and password, when both are
// set, are the only ones accepted.

#include "remotedb/RemoteDBModule.h"

#include "http/PeerAddress.h"

namespace quillon::remotedb {

using http::TWebContext;

TRemoteDBModule::TRemoteDBModule(std::string ABaseUrl, dbaccess::IPtr<dbaccess::IDBConnectionFactory> AFactory)
    : TCustomRemoteDBModule(std::move(ABaseUrl)), FFactory(std::move(AFactory)) {}

dbaccess::IPtr<dbaccess::IDBConnection> TRemoteDBModule::ObtainConnection(TWebContext&, const std::string&,
                                                                          const std::string&) {
    return FFactory->CreateConnection();
}

bool TRemoteDBModule::RequiresAuthentication() { return HasCredentials(); }

bool TRemoteDBModule::ValidateCredentials(const std::string& UserName, const std::string& Password) {
    if (!HasCredentials()) return true;
    const bool userMatches = http::ConstantTimeEquals(UserName, FUserName);
    const bool passwordMatches = http::ConstantTimeEquals(Password, FPassword);
    return userMatches && passwordMatches;
}

bool TRemoteDBModule::CheckDatabaseAccess(TRemoteDatabase& database, TWebContext& context) {
    return !HasCredentials() || TCustomRemoteDBModule::CheckDatabaseAccess(database, context);
}

bool TRemoteDBModule::CanAccessApi(TWebContext& context, const std::string&, const std::string&) {
    if (!FEnableApi) return false;
    return HasCredentials() || http::IsLoopbackAddress(context.Request().RemoteAddress());
}

}  // namespace quillon::remotedb
