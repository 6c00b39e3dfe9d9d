#include "appserver/DatabaseConnection.h"

#include <exception>
#include <memory>

#include "appserver/ModEvtlogConst.h"
#include "appserver/Scramble.h"
#include "dbaccess/FirebirdAdapter.h"
#include "dbaccess/SQLConnection.h"

namespace quillon::appserver {

namespace {

// The name clients see as the SQL dialect of their remote database.
constexpr const char* kDriverName = "DevartInterBase";
constexpr std::string_view kPasswordParam = "Password";

dbaccess::IPtr<dbaccess::IDBConnection> OpenConnection(const TDBConfig& config) {
    auto connection = std::make_unique<dbaccess::TSQLConnection>();
    connection->SetConnected(false);
    connection->SetConnectionName(kDriverName);
    connection->SetDriverName(kDriverName);

    dbaccess::TStringList& params = connection->Params();
    params.Clear();
    params.Append(config.DBParams);
    if (params.IndexOfName(kPasswordParam) >= 0)
        params.SetValue(kPasswordParam, ScrambleText(params.Value(kPasswordParam)));

    connection->SetLoginPrompt(false);
    connection->SetConnected(true);

    auto adapter = dbaccess::MakeInterfaced<dbaccess::TFirebirdConnectionAdapter, dbaccess::IDBConnection>(
        connection.get(), true);
    connection.release();  // the adapter owns it now
    return adapter;
}

}  // namespace

dbaccess::IPtr<dbaccess::IDBConnection> CreateDatabaseConnection(const TDBConfig& config) noexcept {
    try {
        return OpenConnection(config);
    } catch (const std::exception& e) {
        LogMessage(platform::TEventType::Error, EVT_ERROR, e.what());
    } catch (...) {
        LogMessage(platform::TEventType::Error, EVT_ERROR, "Unknown error");
    }
    return nullptr;
}

}  // namespace quillon::appserver
