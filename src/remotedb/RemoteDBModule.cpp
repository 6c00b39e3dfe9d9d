// Routing and authentication of the remote database protocol, and the credential rules of
// TRemoteDBModule.

#include "remotedb/RemoteDBModule.h"

#include <string_view>

#include "common/Ascii.h"
#include "http/PeerAddress.h"
#include "remotedb/RemoteDBApi.h"

namespace quillon::remotedb {

using http::TWebContext;

namespace {

void RefuseCredentials(TWebContext& context) {
    context.Response().SetStatusCode(401);
    context.Response().SetHeader("www-authenticate", "Basic");
}

}  // namespace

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
        DoNewDB(context);
        return;
    }
    if (segments.Count() > 1) return;

    if (command == "removedb") {
        DoRemoveDB(context);
        return;
    }
    if (command == "removestatement") {
        DoRemoveStatement(context);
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

void TCustomRemoteDBModule::RunCommand(const std::string& name, TRemoteDatabase& database,
                                       TWebContext& context) {
    struct TCommand {
        std::string_view Name;
        TCommandHandler Handler;
    };
    static const TCommand commands[] = {
        {"openfields", &TCustomRemoteDBModule::DoStatementOpenFields},
        {"open", &TCustomRemoteDBModule::DoStatementOpen},
        {"execute", &TCustomRemoteDBModule::DoStatementExecute},
        {"fields", &TCustomRemoteDBModule::DoStatementFields},
        {"begin", &TCustomRemoteDBModule::DoBeginTransaction},
        {"commit", &TCustomRemoteDBModule::DoCommit},
        {"rollback", &TCustomRemoteDBModule::DoRollback},
        {"config", &TCustomRemoteDBModule::DoConfig},
    };
    for (const auto& command : commands) {
        if (command.Name != name) continue;
        std::lock_guard serialized(database.CommandLock());
        (this->*command.Handler)(database, context);
        return;
    }
    context.Response().SetStatusCode(404);
}

void TCustomRemoteDBModule::ProcessApi(TWebContext& context, TSegmentStack& segments) {
    std::string userName, password;
    if (!Authenticate(context, userName, password)) return;
    if (!CanAccessApi(context, userName, password)) {
        context.Response().SetStatusCode(404);
        return;
    }
    segments.Pop();
    TRemoteDBApi api(*this, context, segments);
    api.Process();
}

bool TCustomRemoteDBModule::Authenticate(TWebContext& context, std::string& UserName,
                                         std::string& Password) {
    UserName.clear();
    Password.clear();
    if (FBasicAuthentication.Authenticate(context.Request(), UserName, Password)) return true;
    if (!RequiresAuthentication()) return true;
    RefuseCredentials(context);
    UserName.clear();
    Password.clear();
    return false;
}

bool TCustomRemoteDBModule::CheckDatabaseAccess(TRemoteDatabase& database, TWebContext& context) {
    std::string userName, password;
    const bool present =
        http::ExtractBasicCredentials(context.Request(), userName, password) || !RequiresAuthentication();
    // Both comparisons always run, so the time taken tells nothing about which one failed.
    const bool userMatches = http::ConstantTimeEquals(userName, database.UserName());
    const bool passwordMatches = http::ConstantTimeEquals(password, database.Password());
    if (present && userMatches && passwordMatches) return true;
    RefuseCredentials(context);
    return false;
}

// TRemoteDBModule

TRemoteDBModule::TRemoteDBModule(std::string ABaseUrl, dbaccess::IPtr<dbaccess::IDBConnectionFactory> AFactory)
    : TCustomRemoteDBModule(std::move(ABaseUrl)), FFactory(std::move(AFactory)) {}

dbaccess::IPtr<dbaccess::IDBConnection> TRemoteDBModule::ObtainConnection(TWebContext&, const std::string&,
                                                                          const std::string&) {
    return FFactory->CreateConnection();
}

bool TRemoteDBModule::RequiresAuthentication() { return HasCredentials(); }

bool TRemoteDBModule::ValidateCredentials(const std::string& UserName, const std::string& Password) {
    if (!HasCredentials()) return true;
    const bool userMatches = http::ConstantTimeEquals(UserName, FUserName);
    const bool passwordMatches = http::ConstantTimeEquals(Password, FPassword);
    return userMatches && passwordMatches;
}

bool TRemoteDBModule::CheckDatabaseAccess(TRemoteDatabase& database, TWebContext& context) {
    return !HasCredentials() || TCustomRemoteDBModule::CheckDatabaseAccess(database, context);
}

bool TRemoteDBModule::CanAccessApi(TWebContext& context, const std::string&, const std::string&) {
    if (!FEnableApi) return false;
    return HasCredentials() || http::IsLoopbackAddress(context.Request().RemoteAddress());
}

}  // namespace quillon::remotedb
