#include "remotedb/CustomRemoteDBModule.h"

#include <charconv>
#include <string_view>
#include <thread>

#include "common/Ascii.h"
#include "common/Exception.h"
#include "common/ScopeGuard.h"
#include "remotedb/RemoteDBApi.h"

namespace quillon::remotedb {

using http::TWebContext;

namespace {

// The timeout a creating request asks for: a decimal integer of at least 1000 ms, else the default.
std::int32_t RequestedInstanceTimeout(const std::string& header, std::int32_t defaultTimeout) {
    std::int32_t value = 0;
    const char* end = header.data() + header.size();
    auto [stop, error] = std::from_chars(header.data(), end, value);
    if (header.empty() || error != std::errc() || stop != end || value < 1000) return defaultTimeout;
    return value;
}

}  // namespace

TCustomRemoteDBModule::TCustomRemoteDBModule(std::string ABaseUrl)
    : http::TWebModule(std::move(ABaseUrl)),
      databases_([this](TRemoteDatabase& database) { DoDatabaseDestroy(database); }) {}

TCustomRemoteDBModule::~TCustomRemoteDBModule() = default;

void TCustomRemoteDBModule::SetDeflateLevel(int value) {
    http::CheckDeflateLevel(value);
    deflateLevel_ = value;
}

std::shared_ptr<TRemoteDatabase> TCustomRemoteDBModule::CreateNewDB(TWebContext& context) {
    std::string userName, password;
    if (!Authenticate(context, userName, password)) return nullptr;
    const auto& request = context.Request();
    const std::int32_t timeout =
        RequestedInstanceTimeout(request.Header("remdb-db-timeout"), FDefaultInstanceTimeout);

    auto connection = ObtainConnection(context, userName, password);
    if (!connection) throw Exception("No database connection could be opened for a new remote database.");

    auto database = TRemoteDatabase::Create(std::move(connection), userName, password);
    // Set before the database becomes visible to other threads (the API lists these fields).
    database->SetClientIP(request.RemoteAddress());
    database->SetClientID(request.Header("remdb-client-id"));
    databases_.Add(database);
    {
        ScopeGuard discard([&] { databases_.Discard(database->Id()); });
        database->SetInstanceTimeout(timeout);
        DoDatabaseCreate(*database);
        discard.Dismiss();
    }

    {
        std::lock_guard serialized(database->CommandLock());
        database->Connect();
    }
    context.Response().SetHeader("remdb-db-id", database->Id());
    return database;
}

std::shared_ptr<TRemoteDatabase> TCustomRemoteDBModule::FindDatabase(TWebContext& context) {
    const std::string id = context.Request().Header("remdb-db-id");
    if (id.empty()) return nullptr;
    std::shared_ptr<TRemoteDatabase> database = databases_.Find(id);
    if (database) database->Touch();
    return database;
}

void TCustomRemoteDBModule::ProcessRequest(TWebContext& context) {
    TSegmentStack segments(context.RelativeSegments());
    auto& response = context.Response();
    response.SetStatusCode(400);
    const std::string command = ascii::ToLower(segments.Peek());

    if (command == "api") {
        ProcessApi(context, segments);
        return;
    }
    if (context.Request().Method() != http::THttpMethod::Post) {
        response.SetStatusCode(405);
        return;
    }
    if (segments.Count() == 0) {
        databaseCommands_.DoNewDB(context);
        return;
    }
    if (segments.Count() > 1) return;

    if (command == "removedb") {
        databaseCommands_.DoRemoveDB(context);
        return;
    }
    if (command == "removestatement") {
        statementCommands_.DoRemoveStatement(context);
        return;
    }
    if (command == "keepalive") {
        // Touching is the whole point; the answer stays 400 whether or not the database exists.
        FindDatabase(context);
        return;
    }

    // Held until the request ends: an expiry or removal meanwhile does not free it under us.
    std::shared_ptr<TRemoteDatabase> database = FindDatabase(context);
    if (!database && context.Request().Header("remdb-db-recreate") != "deny") {
        database = CreateNewDB(context);
        if (!database) return;
    }
    if (!database) {
        response.SetStatusCode(410);
        return;
    }
    if (!CheckDatabaseAccess(*database, context)) return;
    DoDBRetrieved(*database, context);
    RunCommand(command, *database, context);
}

// One row of the command table: the handler of the command `Name`, on one of the two handler
// objects.
struct TCustomRemoteDBModule::TCommand {
    std::string_view Name;
    void (TStatementCommands::*StatementHandler)(TRemoteDatabase&, TWebContext&);
    void (TDatabaseCommands::*DatabaseHandler)(TRemoteDatabase&, TWebContext&);
};

void TCustomRemoteDBModule::RunCommand(const std::string& name, TRemoteDatabase& database,
                                       TWebContext& context) {
    using TStatement = TStatementCommands;
    using TDatabase = TDatabaseCommands;
    // The names are compared in this order.
    static const TCommand commands[] = {
        {"openfields", &TStatement::DoStatementOpenFields, nullptr},
        {"open", &TStatement::DoStatementOpen, nullptr},
        {"execute", &TStatement::DoStatementExecute, nullptr},
        {"fields", &TStatement::DoStatementFields, nullptr},
        {"begin", nullptr, &TDatabase::DoBeginTransaction},
        {"commit", nullptr, &TDatabase::DoCommit},
        {"rollback", nullptr, &TDatabase::DoRollback},
        {"config", nullptr, &TDatabase::DoConfig},
    };
    for (const auto& command : commands) {
        if (command.Name != name) continue;
        std::lock_guard serialized(database.CommandLock());
        if (command.StatementHandler)
            (statementCommands_.*command.StatementHandler)(database, context);
        else
            (databaseCommands_.*command.DatabaseHandler)(database, context);
        return;
    }
    context.Response().SetStatusCode(404);
}

void TCustomRemoteDBModule::ProcessApi(TWebContext& context, TSegmentStack& segments) {
    std::string userName, password;
    if (!Authenticate(context.Request(), context.Response(), true, userName, password)) return;
    if (!CanAccessApi(context, userName, password)) {
        context.Response().SetStatusCode(404);
        return;
    }
    segments.Pop();
    TRemoteDBApi api(*this, context, segments);
    api.Process();
}

bool TCustomRemoteDBModule::Preflight(const http::TWebRequest& headersOnly, http::TWebResponse& response) {
    const auto& segments = headersOnly.PathSegments();
    const bool api = segments.size() > BaseSegments().size() &&
                     ascii::ToLower(segments[BaseSegments().size()]) == "api";
    std::string userName, password;
    return Authenticate(headersOnly, response, api, userName, password);
}

bool TCustomRemoteDBModule::Authenticate(TWebContext& context, std::string& UserName, std::string& Password) {
    return Authenticate(context.Request(), context.Response(), false, UserName, Password);
}

bool TCustomRemoteDBModule::Authenticate(const http::TWebRequest& request, http::TWebResponse& response, bool api,
                                         std::string& UserName, std::string& Password) {
    const bool present = http::ExtractBasicCredentials(request, UserName, Password);
    if (present && (api ? ValidateApiCredentials(UserName, Password) : ValidateCredentials(UserName, Password)))
        return true;
    if (!(api ? RequiresApiAuthentication() : RequiresAuthentication())) return true;
    RefuseCredentials(request, response);
    UserName.clear();
    Password.clear();
    return false;
}

// The one place a request is refused for its credentials.
void TCustomRemoteDBModule::RefuseCredentials(const http::TWebRequest& request, http::TWebResponse& response) {
    if (authFailures_.Failed(request.RemoteAddress())) std::this_thread::sleep_for(http::TAuthFailureLog::kRefusalDelay);
    response.SetStatusCode(401);
    response.SetHeader("www-authenticate", "Basic");
}

bool TCustomRemoteDBModule::CheckDatabaseAccess(TRemoteDatabase& database, TWebContext& context) {
    std::string userName, password;
    const bool present =
        http::ExtractBasicCredentials(context.Request(), userName, password) || !RequiresAuthentication();
    // Both comparisons always run, so the time taken tells nothing about which one failed.
    const bool userMatches = http::ConstantTimeEquals(userName, database.UserName());
    const bool passwordMatches = http::ConstantTimeEquals(password, database.Password());
    if (present && userMatches && passwordMatches) return true;
    RefuseCredentials(context.Request(), context.Response());
    return false;
}

void TCustomRemoteDBModule::DoDatabaseCreate(TRemoteDatabase& database) {
    if (FOnDatabaseCreate) FOnDatabaseCreate(dbaccess::MakeInterfaced<TDatabaseInfo, IDatabaseInfo>(database));
}

void TCustomRemoteDBModule::DoDatabaseDestroy(TRemoteDatabase& database) {
    if (FOnDatabaseDestroy) FOnDatabaseDestroy(dbaccess::MakeInterfaced<TDatabaseInfo, IDatabaseInfo>(database));
}

void TCustomRemoteDBModule::DoDBRetrieved(TRemoteDatabase& database, TWebContext& context) {
    if (FOnDBRetrieved) FOnDBRetrieved(database, context);
}

}  // namespace quillon::remotedb
