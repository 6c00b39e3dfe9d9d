#include "appserver/ServiceQuillon.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>

#include "appserver/AccessLog.h"
#include "appserver/AdminModule.h"
#include "appserver/DatabaseConnection.h"
#include "appserver/ModAddrInfo.h"
#include "appserver/ModEvtlogConst.h"
#include "appserver/ServiceIdentity.h"
#include "common/Ascii.h"
#include "dbaccess/DBConnectionFactory.h"
#include "http/Compression.h"
#include "metrics/ServerMetrics.h"
#include "platform/ExecutablePath.h"
#include "remotedb/ConnectionCloser.h"
#include "remotedb/DatabaseGauges.h"

namespace quillon::appserver {

namespace {

using platform::TEventType;

// What either HTTP server could not answer.
void LogServerError(const std::string& message) { LogMessage(TEventType::Error, EVT_ERROR, message); }

bool IsExistingFile(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// Seconds to milliseconds as the module's 32-bit field takes them: the product is formed in
// 64 bits and then cut to its low 32 bits, so a huge Timeout wraps exactly as 32-bit arithmetic
// would instead of overflowing (which C++ leaves undefined).
std::int32_t TimeoutMilliseconds(std::int32_t seconds) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(seconds) * 1000);
}

// The administration listener's own connection limit: scrapes and probes need few.
constexpr int kAdminConnections = 8;
// A stop gives running requests 10 s and their cancelled answers 4 s; whatever the database does
// (a call that never returns over a network that stopped answering), the process ends this long
// after the stop began.
constexpr auto kStopLimit = std::chrono::seconds(15);

// Ends the process kStopLimit from now unless it has ended by itself: the thread sleeps through
// the orderly stop and exit, and dies with the process.
void LimitTheStop() {
    try {
        std::thread([] {
            std::this_thread::sleep_for(kStopLimit);
            LogMessage(TEventType::Error, EVT_ERROR,
                       "The stop did not end within " + std::to_string(kStopLimit.count()) +
                           " s: a database call does not return. The process ends now.");
            std::_Exit(0);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread for it the stop is not bounded, as before.
    }
}

// A statement's time limit in milliseconds: a limit too large to count in 32 bits is the largest
// that is, never a wrapped (and so much shorter, or negative) one.
std::int32_t StatementLimitMilliseconds(std::int32_t seconds) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(seconds) * 1000, INT32_MAX));
}

}  // namespace

TServiceQuillon::TServiceQuillon(std::filesystem::path appName, TAddressProbe probe)
    : platform::TService(kServiceName), probe_(std::move(probe)) {
    ServiceCreate(std::move(appName));
}

TServiceQuillon::~TServiceQuillon() = default;

void TServiceQuillon::ServiceCreate(std::filesystem::path appName) {
    AppName_ = std::move(appName);
    url.clear();
}

std::filesystem::path TServiceQuillon::GetAppName() { return platform::ExecutablePath(); }

TProbeOutcome TServiceQuillon::ProbeHost() {
    TProbeOutcome outcome;
    outcome.Result = AddrInfo::HasIP46(outcome.HasIp4, outcome.HasIp6);
    return outcome;
}

void TServiceQuillon::ReadConfig() { appserver::ReadConfig(AppName_, settings_, configFile_); }

dbaccess::IPtr<dbaccess::IDBConnection> TServiceQuillon::CreateDatabaseConnection() const {
    return appserver::CreateDatabaseConnection(*settings_.dbConfig_, AttachOptions(settings_));
}

bool TServiceQuillon::HttpsConfigured() const {
    return settings_.httpsPort_ != 0 && IsExistingFile(settings_.certFile_) &&
           IsExistingFile(settings_.keyFile_);
}

void TServiceQuillon::ServiceStart(bool& Started) {
    Started = false;
    ReportStatus();
    // Outside the guard: only the resolver's own failures are absorbed by the probe.
    const TProbeOutcome probe = probe_();
    try {
        StartEndpoint(probe);
        Started = httpServer->Active();
        if (Started)
            LogMessage(TEventType::Information, EVT_SERVICE_STARTED, "");
        else
            LogMessage(TEventType::Error, EVT_NETWORK_ERROR, "Webserver is not Active");
    } catch (const std::exception& e) {
        LogMessage(TEventType::Error, EVT_NETWORK_ERROR, e.what());
    }
}

void TServiceQuillon::StartEndpoint(const TProbeOutcome& probe) {
    ReadConfig();

    dbaccess::IPtr<dbaccess::IDBConnectionFactory> factory(
        new dbaccess::TDBConnectionFactory([this] { return CreateDatabaseConnection(); }));
    auto module = std::make_unique<remotedb::TRemoteDBModule>(url, factory);
    module->SetEnableApi(true);
    module->SetUserName(settings_.userName_);
    module->SetPassword(settings_.password_);
    module->SetAdminUserName(settings_.adminUserName_);
    module->SetAdminPassword(settings_.adminPassword_);
    module->SetAuthFailureLog([](const std::string& message) { LogMessage(TEventType::Error, EVT_ERROR, message); });
    WarnAboutCredentials();
    module->SetDefaultInstanceTimeout(TimeoutMilliseconds(settings_.timeout_));
    module->SetDeflateLevel(settings_.deflateLevel_);
    module->SetStatementTimeout(StatementLimitMilliseconds(settings_.statementTimeout_));
    module->SetMaxDatabases(static_cast<std::size_t>(settings_.maxDatabases_));
    module->SetMaxBufferedAnswer(settings_.maxBufferedAnswer_);
    module->RequestSource().SetAllowedOrigins(http::ParseOriginList(settings_.allowedOrigins_));
    module->RequestSource().SetServerAddress(settings_.listenAddress_);
    if (settings_.accessLog_) module->SetAccessLog(LogAccess);
    module->AddMiddleware(std::make_unique<http::TCompressionMiddleware>());
    ReportStatus();

    const bool httpsOn = HttpsConfigured();
    if (httpsOn) ServerSSLIOhandler = http::CreateTlsContext(settings_.certFile_, settings_.keyFile_);
    ReportStatus();

    httpServer = std::make_unique<http::THttpServer>();
    httpServer->SetMaxConnections(settings_.maxConnections_);
    httpServer->SetHeaderTimeout(settings_.headerTimeout_);
    httpServer->SetBodyMinRate(settings_.bodyMinRate_);
    httpServer->SetTrustedProxies(ascii::SplitList(settings_.trustedProxies_));
    if (httpsOn) httpServer->SetIOHandler(ServerSSLIOhandler);
    httpServer->SetErrorLog(LogServerError);
    httpServer->SetEvents({[] { metrics::Server().ConnectionsRefused.Add(); },
                           [](std::uint64_t bytes) { metrics::Server().ResponseBytes.Add(bytes); }});
    module_ = module.get();
    httpServer->AddModule(std::move(module));

    for (const http::TBinding& binding :
         ListenerBindings(probe, settings_.httpPort_, httpsOn, settings_.httpsPort_, settings_.listenAddress_))
        httpServer->AddBinding(binding);

    // TLS exactly on the HTTPS port. Only the two configured ports are bound, so this is "every
    // port but the HTTP port" — except with HTTPPort 0, where the HTTP listener gets a port of
    // the system's choice that must still serve plain HTTP.
    const std::uint16_t httpsPort = settings_.httpsPort_;
    httpServer->SetOnQuerySSLPort([httpsPort](std::uint16_t localPort) { return localPort == httpsPort; });
    httpServer->SetActive(true);
    if (settings_.adminPort_ != 0) StartAdminEndpoint();
}

void TServiceQuillon::StartAdminEndpoint() {
    // The probe owns a copy of the settings: a late one may end after the service has stopped.
    readiness_ = std::make_unique<TReadinessCheck>(
        [config = *settings_.dbConfig_, options = AttachOptions(settings_)] { CheckDatabaseConnection(config, options); });
    adminServer_ = std::make_unique<http::THttpServer>();
    adminServer_->SetMaxConnections(kAdminConnections);
    adminServer_->SetMaxBodySize(0);
    adminServer_->SetErrorLog(LogServerError);
    adminServer_->AddModule(std::make_unique<TAdminModule>(
        *readiness_, [this] { return metrics::Server().Render(remotedb::MeasureDatabases(module_->Registry())); }));
    adminServer_->AddBinding(AddressBinding(settings_.adminAddress_, settings_.adminPort_));
    adminServer_->SetActive(true);
}

// Serving without credentials is allowed, but nobody should run that way without knowing it.
void TServiceQuillon::WarnAboutCredentials() const {
    const bool user = !settings_.userName_.empty();
    const bool password = !settings_.password_.empty();
    if (user && password) return;
    LogMessage(TEventType::Warning, EVT_MESSAGE,
               user || password ? "Only one of UserName and Password is set, so no credentials are required:"
                                  " anyone who reaches the port can run any SQL"
                                : "No UserName and Password are set, so no credentials are required:"
                                  " anyone who reaches the port can run any SQL");
}

void TServiceQuillon::ServiceStop(bool& Stopped) {
    LimitTheStop();
    ReportStatus();
    // First, while the module it reports on is still there.
    if (adminServer_) {
        try {
            adminServer_->SetActive(false);
            adminServer_.reset();
        } catch (const std::exception& e) {
            LogMessage(TEventType::Error, EVT_NETWORK_ERROR, e.what());
        }
    }
    readiness_.reset();
    if (httpServer) {
        try {
            // Deactivation lets running requests finish and waits for every connection thread;
            // only then may the module and its remote databases go.
            httpServer->SetActive(false);
            httpServer->ClearModules();
            module_ = nullptr;
            httpServer.reset();
        } catch (const std::exception& e) {
            LogMessage(TEventType::Error, EVT_NETWORK_ERROR, e.what());
        }
    }
    ReportStatus();
    // A close that has not returned (its database server stopped answering) would meet the client
    // library's own shutdown at exit: the process ends here instead.
    if (!remotedb::TConnectionCloser::Instance().WaitIdle(std::chrono::seconds(0))) {
        LogMessage(TEventType::Error, EVT_ERROR,
                   "Attachments are still being closed at the end of the stop; the process ends without waiting for them.");
        std::_Exit(0);
    }
    ServerSSLIOhandler.reset();
    ReportStatus();
    settings_.dbConfig_.reset();
    LogMessage(TEventType::Information, EVT_SERVICE_STOPPED, "");
    Stopped = true;
}

void TServiceQuillon::ServiceReload() {
    if (!httpServer || !ServerSSLIOhandler) {
        LogMessage(TEventType::Information, EVT_MESSAGE,
                   "Nothing to reload: HTTPS is off since the start, and turning it on needs a restart");
        return;
    }
    try {
        std::shared_ptr<http::TTlsContext> tls = http::CreateTlsContext(settings_.certFile_, settings_.keyFile_);
        httpServer->SetIOHandler(tls);
        ServerSSLIOhandler = std::move(tls);
        LogMessage(TEventType::Information, EVT_MESSAGE,
                   "TLS certificate \"" + settings_.certFile_ + "\" and key \"" + settings_.keyFile_ + "\" reloaded");
    } catch (const std::exception& e) {
        LogMessage(TEventType::Error, EVT_ERROR,
                   std::string("TLS certificate and key not reloaded, the previous ones stay in use: ") + e.what());
    }
}

void TServiceQuillon::HandlerFailed(const std::string& message) noexcept {
    LogMessage(TEventType::Error, EVT_ERROR, message);
}

std::vector<std::uint16_t> TServiceQuillon::BoundPorts() const {
    return httpServer ? httpServer->BoundPorts() : std::vector<std::uint16_t>{};
}

std::uint16_t TServiceQuillon::AdminPort() const {
    if (!adminServer_) return 0;
    const auto ports = adminServer_->BoundPorts();
    return ports.empty() ? 0 : ports.front();
}

}  // namespace quillon::appserver
