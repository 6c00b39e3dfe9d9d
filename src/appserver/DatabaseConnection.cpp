/*
 * Opens Firebird connections from the configured parameter lines. Both public functions go through
 * Attach, which unscrambles the password on a copy, applies the options and connects. They differ
 * in the handling of errors: CreateDatabaseConnection logs them and returns null,
 * CheckDatabaseConnection passes them to its caller.
 */
#include "appserver/DatabaseConnection.h"

#include <exception>
#include <memory>

#include "appserver/ModEvtlogConst.h"
#include "appserver/Scramble.h"
#include "common/Ascii.h"
#include "firebird/FirebirdConnectionAdapter.h"

namespace quillon::appserver {

namespace {

constexpr std::string_view kPasswordParam = "Password";

// The configured "name=value" lines with the stored password unscrambled: its line is replaced in
// place, or dropped when the result is empty; without such a line nothing is added.
std::vector<std::string> ConnectionParams(const std::vector<std::string>& configured) {
    // Working on a copy leaves the shared configuration unchanged, with its password still
    // scrambled.
    std::vector<std::string> params = configured;
    for (auto it = params.begin(); it != params.end(); ++it) {
        const std::size_t eq = it->find('=');
        if (eq == std::string::npos || !ascii::EqualsIgnoreCase(std::string_view(*it).substr(0, eq), kPasswordParam))
            continue;
        const std::string password = ScrambleText(it->substr(eq + 1));
        if (password.empty())
            params.erase(it);
        else
            *it = it->substr(0, eq + 1) + password;
        // The loop has to end here, because erase has invalidated the iterator. It also means that
        // only the first Password line is unscrambled; a later one would be passed on as stored.
        break;
    }
    return params;
}

std::unique_ptr<firebird::TFirebirdConnection> Attach(const TDBConfig& config, const TAttachOptions& options) {
    auto connection = std::make_unique<firebird::TFirebirdConnection>(ConnectionParams(config.DBParams));
    // Both options describe how the attachment is made, so they are set before Attach. If Attach
    // raises, the unique_ptr destroys the connection object.
    connection->SetPageBuffers(options.CachePages);
    connection->SetConnectTimeout(options.ConnectTimeout);
    connection->Attach();
    return connection;
}

dbaccess::IPtr<dbaccess::IDBConnection> OpenConnection(const TDBConfig& config, const TAttachOptions& options) {
    auto connection = Attach(config, options);
    return dbaccess::MakeInterfaced<firebird::TFirebirdConnectionAdapter, dbaccess::IDBConnection>(
        std::move(connection));
}

}  // namespace

dbaccess::IPtr<dbaccess::IDBConnection> CreateDatabaseConnection(const TDBConfig& config,
                                                                 const TAttachOptions& options) noexcept {
    try {
        return OpenConnection(config, options);
    } catch (const std::exception& e) {
        LogMessage(platform::TEventType::Error, EVT_ERROR, e.what());
    } catch (...) {
        // The function is noexcept, so an exception of a type not derived from std::exception
        // would end the process without this handler.
        LogMessage(platform::TEventType::Error, EVT_ERROR, "Unknown error");
    }
    return nullptr;
}

void CheckDatabaseConnection(const TDBConfig& config, const TAttachOptions& options) {
    const auto connection = Attach(config, options);
    // Detach is called explicitly, so an error while closing also reaches the caller.
    connection->Ping();
    connection->Detach();
}

}  // namespace quillon::appserver
