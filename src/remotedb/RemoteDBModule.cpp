// The credential rules of TRemoteDBModule: the module's own user name and password, when both are
// set, are the only ones accepted.

#include "remotedb/RemoteDBModule.h"

#include "http/PeerAddress.h"

namespace quillon::remotedb {

using http::TWebContext;

TRemoteDBModule::TRemoteDBModule(std::string ABaseUrl, dbaccess::IPtr<dbaccess::IDBConnectionFactory> AFactory)
    : TCustomRemoteDBModule(std::move(ABaseUrl)), FFactory(std::move(AFactory)) {}

// The request and its credentials play no part: every database gets its connection from the
// factory. It need not be open yet, as CreateNewDB calls Connect later.
dbaccess::IPtr<dbaccess::IDBConnection> TRemoteDBModule::ObtainConnection(TWebContext&, const std::string&,
                                                                          const std::string&) {
    return FFactory->CreateConnection();
}

bool TRemoteDBModule::RequiresAuthentication() { return HasCredentials(); }

namespace {

// Both comparisons always run, so the time taken tells nothing about which one failed.
bool Matches(const std::string& userName, const std::string& password, const std::string& expectedUserName,
             const std::string& expectedPassword) {
    // Kept in locals because `&&` on the calls themselves would skip the password comparison after
    // a wrong user name.
    const bool userMatches = http::ConstantTimeEquals(userName, expectedUserName);
    const bool passwordMatches = http::ConstantTimeEquals(password, expectedPassword);
    return userMatches && passwordMatches;
}

}  // namespace

bool TRemoteDBModule::ValidateCredentials(const std::string& UserName, const std::string& Password) {
    // Without a complete pair everything is accepted; a user name set without a password counts as
    // no credentials.
    return !HasCredentials() || Matches(UserName, Password, FUserName, FPassword);
}

bool TRemoteDBModule::RequiresApiAuthentication() { return HasAdminCredentials() || HasCredentials(); }

bool TRemoteDBModule::ValidateApiCredentials(const std::string& UserName, const std::string& Password) {
    // A complete admin pair decides alone; otherwise the client rule applies.
    if (HasAdminCredentials()) return Matches(UserName, Password, FAdminUserName, FAdminPassword);
    return ValidateCredentials(UserName, Password);
}

// Without configured credentials there is no user to tell apart, so the base class check is
// skipped.
bool TRemoteDBModule::CheckDatabaseAccess(TRemoteDatabase& database, TWebContext& context) {
    return !HasCredentials() || TCustomRemoteDBModule::CheckDatabaseAccess(database, context);
}

bool TRemoteDBModule::CanAccessApi(TWebContext& context, const std::string&, const std::string&) {
    if (!FEnableApi) return false;
    // With neither pair set, RequiresApiAuthentication is false and the peer address alone
    // decides.
    return HasCredentials() || HasAdminCredentials() || http::IsLoopbackAddress(context.Request().RemoteAddress());
}

}  // namespace quillon::remotedb
