#pragma once
// The settings the service reads from connect.ini beside its executable at every start.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "appserver/DBConfig.h"
#include "appserver/DatabaseConnection.h"
#include "http/ZlibStream.h"

namespace quillon::appserver {

struct TServiceSettings {
    std::uint16_t httpPort_ = 0;
    std::uint16_t httpsPort_ = 0;
    std::string certFile_;
    std::string keyFile_;
    std::string userName_;
    std::string password_;  // clear text
    std::int32_t timeout_ = 300;
    std::int32_t maxConnections_ = 20;
    std::int32_t headerTimeout_ = 20;  // seconds from the accept to the end of the headers
    std::int32_t bodyMinRate_ = 1024;  // bytes per second, averaged over 20 s
    std::string listenAddress_;        // empty: every address of each probed family
    std::string allowedOrigins_;       // browser origins that may send requests; empty: none
    std::string trustedProxies_;       // addresses whose PROXY header or X-Forwarded-For names the client
    std::string adminUserName_;
    std::string adminPassword_;  // clear text
    int deflateLevel_ = http::kDefaultDeflateLevel;  // of "deflate" data answers
    std::uint32_t dbCachePages_ = 0;                 // page cache of each attachment; 0: the engine's
    std::int32_t statementTimeout_ = 0;               // seconds; 0: statements run without a limit
    std::int32_t maxDatabases_ = 1000;                // remote databases at once; 0: no limit
    bool accessLog_ = false;                          // an information entry per request
    std::uint16_t adminPort_ = 0;                     // health and metrics listener; 0: none
    std::string adminAddress_ = "127.0.0.1";          // the one address it listens on
    std::uint64_t maxBufferedAnswer_ = 256ull << 20;  // bytes a data answer that is not streamed may hold; 0: no limit
    std::int32_t connectTimeout_ = TAttachOptions::kDefaultConnectTimeout;  // seconds to reach a database server
    std::unique_ptr<TDBConfig> dbConfig_;
};

// Reads connect.ini from the folder of `appName` (the executable's full path), or `configFile`
// when it is given (which must then exist): [Appserver] into
// the fields, [Database] and [Parameter] into a new dbConfig_ that replaces the old one. Missing
// keys take their defaults, and so do a DeflateLevel outside http::kMinDeflateLevel..
// kMaxDeflateLevel, a negative DbCachePages, StatementTimeout, MaxDatabases or MaxBufferedAnswer, and
// a ConnectTimeout of 0 or less (as a value that is no number does for every numeric key). CertFile and
// KeyFile that are not absolute (on Linux: not beginning with "/") are taken relative to that
// folder. Raises quillon::Exception for a CertFile, KeyFile or folder with a character that a
// path may not hold (NUL, or any control character), and for a `configFile` that is no file.
void ReadConfig(const std::filesystem::path& appName, TServiceSettings& settings,
                const std::filesystem::path& configFile = {});

// How the service's attachments are made.
TAttachOptions AttachOptions(const TServiceSettings& settings);

// The file ReadConfig reads: `configFile` when given, else connect.ini beside `appName`.
std::filesystem::path ConfigFilePath(const std::filesystem::path& appName, const std::filesystem::path& configFile);

}  // namespace quillon::appserver
