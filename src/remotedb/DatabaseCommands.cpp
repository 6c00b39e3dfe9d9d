/*
 * Runs the database-wide commands on the database of the command scope and answers through its
 * response. The three transaction commands change the transaction first and set status 200 only
 * once that call has returned, so an exception leaves before success is recorded. The config
 * command builds its whole JSON text in memory and writes it to the body in one call.
 */
#include "remotedb/DatabaseCommands.h"

#include "protocol/Wire.h"
#include "remotedb/Json.h"

namespace quillon::remotedb::database_commands {

void DoBeginTransaction(TCommandScope& scope) {
    scope.Database.BeginTransaction();
    scope.Context.Response().SetStatusCode(200);
}

void DoCommit(TCommandScope& scope) {
    scope.Database.Commit();
    scope.Context.Response().SetStatusCode(200);
}

void DoRollback(TCommandScope& scope) {
    scope.Database.Rollback();
    scope.Context.Response().SetStatusCode(200);
}

void DoConfig(TCommandScope& scope) {
    auto& response = scope.Context.Response();
    response.SetStatusCode(200);
    response.SetContentType("application/json");
    response.SetHeader(protocol::kCapabilitiesHeader, protocol::kCapabilities);
    TJsonWriter json;
    json.BeginObject();
    json.Key("config");
    json.BeginObject();
    json.Key("version");
    json.Integer(3);
    json.Key("sqldialect");
    json.String(scope.Database.Connection()->SqlDialect());
    json.Key("instancetimeout");
    json.Integer(scope.Settings.DefaultInstanceTimeout);
    json.EndObject();
    json.EndObject();
    response.Body().Write(json.Text());
}

}  // namespace quillon::remotedb::database_commands
