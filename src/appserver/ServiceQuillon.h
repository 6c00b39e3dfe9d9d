#pragma once
// TServiceQuillon: the service object. Its start handler assembles the HTTP endpoint from
// connect.ini (address-family probe, configuration, remote database module, response
// compression, optional TLS, listener bindings) and, with AdminPort set, the administration
// listener (health and metrics); its stop handler takes them apart again, the administration
// listener first. Both report their outcome to the event log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appserver/ListenerBindings.h"
#include "appserver/ReadinessCheck.h"
#include "appserver/ServiceSettings.h"
#include "dbaccess/DBIntf.h"
#include "http/HttpServer.h"
#include "platform/ServiceHost.h"
#include "remotedb/RemoteDBModule.h"

namespace quillon::appserver {

class TServiceQuillon final : public platform::TService {
public:
    // Answers which address families the host has (AddrInfo::HasIP46 by default).
    using TAddressProbe = std::function<TProbeOutcome()>;

    // `appName` is the executable whose folder holds connect.ini.
    explicit TServiceQuillon(std::filesystem::path appName = GetAppName(),
                             TAddressProbe probe = ProbeHost);
    ~TServiceQuillon() override;
    // Read this file instead of connect.ini beside the executable (empty: that one).
    void SetConfigFile(std::filesystem::path file) { configFile_ = std::move(file); }

    void ServiceStart(bool& Started) override;
    void ServiceStop(bool& Stopped) override;
    // Reads the TLS certificate and key files again (the paths of the start): new connections
    // get the new pair, remote databases and connections in progress are left alone. A pair that
    // cannot be used is logged and the one in use kept. Every other setting needs a restart.
    void ServiceReload() override;
    void HandlerFailed(const std::string& message) noexcept override;

    // Full path of the running executable.
    static std::filesystem::path GetAppName();
    static TProbeOutcome ProbeHost();

    // Ports the listener has bound, in binding order; empty while it is not active.
    std::vector<std::uint16_t> BoundPorts() const;
    // The port of the administration listener; 0 while there is none.
    std::uint16_t AdminPort() const;

private:
    void ServiceCreate(std::filesystem::path appName);
    void ReadConfig();
    dbaccess::IPtr<dbaccess::IDBConnection> CreateDatabaseConnection() const;
    bool HttpsConfigured() const;
    void StartEndpoint(const TProbeOutcome& probe);
    // The administration listener (health and metrics) when AdminPort is set.
    void StartAdminEndpoint();
    void WarnAboutCredentials() const;

    std::string url;
    std::filesystem::path AppName_;
    std::filesystem::path configFile_;
    TAddressProbe probe_;
    TServiceSettings settings_;  // httpPort_ ... maxConnections_, dbConfig_
    std::shared_ptr<http::TTlsContext> ServerSSLIOhandler;
    // Declared late so it goes early: it owns the module, whose connections read dbConfig_.
    std::unique_ptr<http::THttpServer> httpServer;
    // The module httpServer owns, for the metrics; valid while httpServer holds it.
    remotedb::TRemoteDBModule* module_ = nullptr;
    std::unique_ptr<TReadinessCheck> readiness_;
    // Last, so it goes first: its answers read the module and the readiness check.
    std::unique_ptr<http::THttpServer> adminServer_;
};

}  // namespace quillon::appserver
