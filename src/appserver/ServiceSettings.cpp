/*
 * Turns the ini file into a filled TServiceSettings. ReadConfig picks the file through
 * ConfigFilePath, loads the database part into a fresh dbConfig_, then reads the Appserver keys
 * one by one, replacing unusable values of several numeric keys with defaults and resolving the
 * certificate and key paths against the executable's folder. AttachOptions later takes from the
 * filled settings what a database attachment needs, so it is meaningful only after ReadConfig has
 * run.
 */
#include "appserver/ServiceSettings.h"

#include <algorithm>
#include <system_error>

#include "appserver/IniFile.h"
#include "appserver/Scramble.h"
#include "common/Exception.h"

namespace quillon::appserver {

namespace {

constexpr std::string_view kSection = "Appserver";

// The cast to unsigned char matters where char is signed: a UTF-8 byte such as 0xC3 would
// otherwise be negative, compare below 0x20 and make a valid path fail.
void CheckPathChars(std::string_view path, std::string_view what) {
    const bool bad = std::any_of(path.begin(), path.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (bad) throw Exception("Illegal characters in path (" + std::string(what) + ")", "EArgumentException");
}

// `value` as it is when absolute, else below `folder` (which ends with a separator); an empty
// value gives the folder itself, which is no file.
std::string ResolveBeside(const std::string& folder, const std::string& value, std::string_view key) {
    CheckPathChars(folder, "folder of the executable");
    CheckPathChars(value, key);
    return value.starts_with('/') ? value : folder + value;
}

// Adds the separator only when it is absent: "/opt/app/server" gives "/opt/app/", while "/server"
// gives "/" and not "//".
std::string ExecutableFolder(const std::filesystem::path& appName) {
    std::string folder = appName.parent_path().string();
    if (!folder.ends_with('/')) folder += '/';
    return folder;
}

}  // namespace

std::filesystem::path ConfigFilePath(const std::filesystem::path& appName, const std::filesystem::path& configFile) {
    return configFile.empty() ? std::filesystem::path(ExecutableFolder(appName) + "connect.ini") : configFile;
}

void ReadConfig(const std::filesystem::path& appName, TServiceSettings& settings,
                const std::filesystem::path& configFile) {
    // Relative CertFile and KeyFile values use this folder even when configFile lies elsewhere.
    const std::string folder = ExecutableFolder(appName);
    const std::filesystem::path iniPath = ConfigFilePath(appName, configFile);
    std::error_code error;
    // Checked before settings is touched, so a wrong explicit path leaves the old values intact.
    // With the error code, a failing file query counts as no file instead of raising a filesystem
    // error.
    if (!configFile.empty() && !std::filesystem::is_regular_file(configFile, error))
        throw Exception("The configuration file " + configFile.string() + " does not exist", "EFOpenError");

    settings.dbConfig_.reset();
    settings.dbConfig_ = std::make_unique<TDBConfig>();
    settings.dbConfig_->ReadFromIni(iniPath, "Database");

    const TIniFile ini(iniPath);
    settings.httpPort_ = static_cast<std::uint16_t>(ini.ReadInteger(kSection, "HTTPPort", 0));
    settings.httpsPort_ = static_cast<std::uint16_t>(ini.ReadInteger(kSection, "HTTPSPort", 0));
    // An unset CertFile or KeyFile becomes the bare folder, which fails the service's regular-file
    // test and so leaves HTTPS off.
    settings.certFile_ = ResolveBeside(folder, ini.ReadString(kSection, "CertFile", ""), "CertFile");
    settings.keyFile_ = ResolveBeside(folder, ini.ReadString(kSection, "KeyFile", ""), "KeyFile");
    settings.userName_ = ini.ReadString(kSection, "UserName", "");
    settings.password_ = ScrambleText(ini.ReadString(kSection, "Password", ""));
    settings.timeout_ = ini.ReadInteger(kSection, "Timeout", 300);
    settings.maxConnections_ = ini.ReadInteger(kSection, "MaxConnections", 20);
    settings.headerTimeout_ = ini.ReadInteger(kSection, "HeaderTimeout", 20);
    settings.bodyMinRate_ = ini.ReadInteger(kSection, "BodyMinRate", 1024);
    settings.listenAddress_ = ini.ReadString(kSection, "ListenAddress", "");
    settings.allowedOrigins_ = ini.ReadString(kSection, "AllowedOrigins", "");
    settings.trustedProxies_ = ini.ReadString(kSection, "TrustedProxies", "");
    settings.adminUserName_ = ini.ReadString(kSection, "AdminUserName", "");
    settings.adminPassword_ = ScrambleText(ini.ReadString(kSection, "AdminPassword", ""));
    const std::int32_t level = ini.ReadInteger(kSection, "DeflateLevel", http::kDefaultDeflateLevel);
    settings.deflateLevel_ = http::IsDeflateLevel(level) ? level : http::kDefaultDeflateLevel;
    const std::int32_t cachePages = ini.ReadInteger(kSection, "DbCachePages", 0);
    // The sign is tested before the cast, as -1 would turn into 4294967295 pages.
    settings.dbCachePages_ = cachePages > 0 ? static_cast<std::uint32_t>(cachePages) : 0;
    settings.statementTimeout_ = std::max(0, ini.ReadInteger(kSection, "StatementTimeout", 0));
    const std::int32_t maxDatabases = ini.ReadInteger(kSection, "MaxDatabases", 1000);
    // Only negative values fall back; 0 is kept because it means no limit.
    settings.maxDatabases_ = maxDatabases < 0 ? 1000 : maxDatabases;
    settings.accessLog_ = ini.ReadInteger(kSection, "AccessLog", 0) != 0;
    settings.adminPort_ = static_cast<std::uint16_t>(ini.ReadInteger(kSection, "AdminPort", 0));
    settings.adminAddress_ = ini.ReadString(kSection, "AdminAddress", "127.0.0.1");
    // An empty address means loopback here, unlike an empty ListenAddress, which opens every
    // probed address.
    if (settings.adminAddress_.empty()) settings.adminAddress_ = "127.0.0.1";
    // 256 << 20 is 268435456 bytes, which still fits the 32-bit integer that ReadInteger returns.
    constexpr std::int32_t kDefaultMaxBuffered = 256 << 20;
    const std::int32_t maxBuffered = ini.ReadInteger(kSection, "MaxBufferedAnswer", kDefaultMaxBuffered);
    settings.maxBufferedAnswer_ = static_cast<std::uint64_t>(maxBuffered < 0 ? kDefaultMaxBuffered : maxBuffered);
    const std::int32_t connectTimeout = ini.ReadInteger(kSection, "ConnectTimeout", TAttachOptions::kDefaultConnectTimeout);
    // Here 0 also takes the default, since it does not stand for "no limit" as it does for the
    // limits above.
    settings.connectTimeout_ = connectTimeout > 0 ? connectTimeout : TAttachOptions::kDefaultConnectTimeout;
}

// Service connections and the readiness check both use this, so a probe attaches with the same
// options as real work.
TAttachOptions AttachOptions(const TServiceSettings& settings) {
    return {settings.dbCachePages_, settings.connectTimeout_};
}

}  // namespace quillon::appserver
