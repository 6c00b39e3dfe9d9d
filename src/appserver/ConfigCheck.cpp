/*
 * Runs the configuration through ReadConfig, prints the result and then tests it. A configuration
 * that cannot be read ends the check at once, since there is nothing to print; later problems are
 * collected instead, so one run reports the HTTPS files and the database together. The attachment
 * goes through CheckDatabaseConnection, which raises its errors to be turned into a problem here.
 */
#include "appserver/ConfigCheck.h"

#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "appserver/DatabaseConnection.h"
#include "appserver/ServiceSettings.h"
#include "common/Ascii.h"
#include "dbaccess/ParamLines.h"

namespace quillon::appserver {

namespace {

constexpr std::string_view kMask = "********";

// An empty secret stays empty, so the output tells whether one is set; the mask's fixed length
// does not give away the length of the secret.
std::string Masked(const std::string& secret) { return secret.empty() ? "" : std::string(kMask); }

bool IsFile(const std::string& path) {
    // A path that cannot be examined counts as no file here instead of raising an exception.
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

void PrintSettings(const TServiceSettings& s, std::ostream& out) {
    out << "[Appserver]\n"
        << "HTTPPort=" << s.httpPort_ << "\n"
        << "HTTPSPort=" << s.httpsPort_ << "\n"
        << "CertFile=" << s.certFile_ << "\n"
        << "KeyFile=" << s.keyFile_ << "\n"
        << "ListenAddress=" << s.listenAddress_ << "\n"
        << "AllowedOrigins=" << s.allowedOrigins_ << "\n"
        << "TrustedProxies=" << s.trustedProxies_ << "\n"
        << "UserName=" << s.userName_ << "\n"
        << "Password=" << Masked(s.password_) << "\n"
        << "AdminUserName=" << s.adminUserName_ << "\n"
        << "AdminPassword=" << Masked(s.adminPassword_) << "\n"
        << "Timeout=" << s.timeout_ << "\n"
        << "MaxConnections=" << s.maxConnections_ << "\n"
        << "HeaderTimeout=" << s.headerTimeout_ << "\n"
        << "BodyMinRate=" << s.bodyMinRate_ << "\n"
        << "DeflateLevel=" << s.deflateLevel_ << "\n"
        << "DbCachePages=" << s.dbCachePages_ << "\n"
        << "StatementTimeout=" << s.statementTimeout_ << "\n"
        << "MaxDatabases=" << s.maxDatabases_ << "\n"
        << "AccessLog=" << (s.accessLog_ ? 1 : 0) << "\n"
        << "AdminPort=" << s.adminPort_ << "\n"
        << "AdminAddress=" << s.adminAddress_ << "\n"
        << "MaxBufferedAnswer=" << s.maxBufferedAnswer_ << "\n"
        << "ConnectTimeout=" << s.connectTimeout_ << "\n"
        << "\n[Parameter]\n";
    for (const std::string& line : s.dbConfig_->DBParams) {
        // The name is compared without surrounding blanks and case, but printed as written:
        // "password = abc" comes out as "password =" followed by the mask. In a line without "=",
        // name is the whole line and the line is printed unchanged.
        const std::size_t eq = line.find('=');
        const std::string name = line.substr(0, eq);
        const bool secret = eq != std::string::npos && ascii::EqualsIgnoreCase(ascii::TrimBlanks(name), "Password");
        out << (secret ? name + "=" + Masked(line.substr(eq + 1)) : line) << "\n";
    }
}

// Read the way the driver reads it: the first line of that name counts.
bool HasDatabase(const TServiceSettings& s) {
    // A value of blanks only counts as no database.
    return !ascii::TrimBlanks(dbaccess::ParamLineValue(s.dbConfig_->DBParams, "Database")).empty();
}

}  // namespace

int RunConfigCheck(const std::filesystem::path& appName, const std::filesystem::path& configFile,
                   std::ostream& out, std::ostream& err) {
    TServiceSettings settings;
    try {
        ReadConfig(appName, settings, configFile);
    } catch (const std::exception& e) {
        err << "The configuration cannot be read: " << e.what() << "\n";
        return 1;
    }
    // Written as an INI comment, so the path does not look like a setting above the first section.
    out << "; " << ConfigFilePath(appName, configFile).string() << "\n";
    PrintSettings(settings, out);

    std::vector<std::string> problems;
    // Port 0 means HTTPS is not set up, so the files matter only for another value; both of them
    // must exist.
    if (settings.httpsPort_ != 0 && !(IsFile(settings.certFile_) && IsFile(settings.keyFile_)))
        problems.push_back("HTTPSPort is set, but CertFile or KeyFile is no file: the server will serve HTTP only");
    // Without a database no attachment is tried, which would only add a second message for the
    // same cause.
    if (!HasDatabase(settings)) {
        problems.push_back("[Parameter] names no Database");
    } else {
        try {
            CheckDatabaseConnection(*settings.dbConfig_, AttachOptions(settings));
            out << "\nThe database answered.\n";
        } catch (const std::exception& e) {
            problems.push_back(std::string("The database cannot be attached: ") + e.what());
        }
    }
    // Problems come after the settings and the attachment attempt, and any one of them makes the
    // exit status 1.
    for (const std::string& problem : problems) err << problem << "\n";
    return problems.empty() ? 0 : 1;
}

}  // namespace quillon::appserver
