#include "remotedb/DatabaseCommands.h"

#include "remotedb/CustomRemoteDBModule.h"
#include "remotedb/Json.h"

namespace quillon::remotedb {

using http::TWebContext;

void TDatabaseCommands::DoNewDB(TWebContext& context) {
    if (module_.CreateNewDB(context)) context.Response().SetStatusCode(201);
}

void TDatabaseCommands::DoRemoveDB(TWebContext& context) {
    context.Response().SetStatusCode(200);
    auto database = module_.FindDatabase(context);
    if (database && module_.CheckDatabaseAccess(*database, context)) module_.RemoveDatabase(database->Id());
}

void TDatabaseCommands::DoBeginTransaction(TRemoteDatabase& database, TWebContext& context) {
    database.BeginTransaction();
    context.Response().SetStatusCode(200);
}

void TDatabaseCommands::DoCommit(TRemoteDatabase& database, TWebContext& context) {
    database.Commit();
    context.Response().SetStatusCode(200);
}

void TDatabaseCommands::DoRollback(TRemoteDatabase& database, TWebContext& context) {
    database.Rollback();
    context.Response().SetStatusCode(200);
}

void TDatabaseCommands::DoConfig(TRemoteDatabase& database, TWebContext& context) {
    auto& response = context.Response();
    response.SetStatusCode(200);
    response.SetContentType("application/json");
    TJsonWriter json;
    json.BeginObject();
    json.Key("config");
    json.BeginObject();
    json.Key("version");
    json.Integer(3);
    json.Key("sqldialect");
    json.String(database.Connection()->SqlDialect());
    json.Key("instancetimeout");
    json.Integer(module_.DefaultInstanceTimeout());
    json.EndObject();
    json.EndObject();
    response.Body().Write(json.Text());
}

}  // namespace quillon::remotedb
