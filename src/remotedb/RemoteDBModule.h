#pragma once
// TRemoteDBModule: the protocol engine as the service runs it: connections come from a factory,
// and the configured user name and password, when both are set, are the only credentials accepted.

#include <string>

#include "dbaccess/DBIntf.h"
#include "remotedb/CustomRemoteDBModule.h"

namespace quillon::remotedb {

class TRemoteDBModule final : public TCustomRemoteDBModule {
public:
    TRemoteDBModule(std::string ABaseUrl, dbaccess::IPtr<dbaccess::IDBConnectionFactory> AFactory);

    const std::string& UserName() const noexcept { return FUserName; }
    void SetUserName(std::string value) { FUserName = std::move(value); }
    const std::string& Password() const noexcept { return FPassword; }
    void SetPassword(std::string value) { FPassword = std::move(value); }
    // When both are set, the administration API accepts only these (not the client credentials).
    void SetAdminUserName(std::string value) { FAdminUserName = std::move(value); }
    void SetAdminPassword(std::string value) { FAdminPassword = std::move(value); }
    bool EnableApi() const noexcept { return FEnableApi; }
    void SetEnableApi(bool value) noexcept { FEnableApi = value; }

    dbaccess::IPtr<dbaccess::IDBConnection> ObtainConnection(http::TWebContext& context,
                                                             const std::string& UserName,
                                                             const std::string& Password) override;
    bool RequiresAuthentication() override;
    bool ValidateCredentials(const std::string& UserName, const std::string& Password) override;
    bool RequiresApiAuthentication() override;
    bool ValidateApiCredentials(const std::string& UserName, const std::string& Password) override;
    bool CheckDatabaseAccess(TRemoteDatabase& database, http::TWebContext& context) override;
    // EnableApi; without configured (client or admin) credentials only for a peer on the loopback interface, since
    // nothing else would stop anyone on the network from listing and closing databases.
    bool CanAccessApi(http::TWebContext& context, const std::string& UserName,
                      const std::string& Password) override;

private:
    bool HasCredentials() const noexcept { return !FUserName.empty() && !FPassword.empty(); }
    bool HasAdminCredentials() const noexcept { return !FAdminUserName.empty() && !FAdminPassword.empty(); }

    dbaccess::IPtr<dbaccess::IDBConnectionFactory> FFactory;
    std::string FPassword;
    std::string FUserName;
    std::string FAdminPassword;
    std::string FAdminUserName;
    bool FEnableApi = false;
};

}  // namespace quillon::remotedb
