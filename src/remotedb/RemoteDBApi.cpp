/*
 * Routes an administration request by its remaining path segments and answers it from the database
 * registry. Process starts from 404 and moves on segment by segment; the handlers replace that
 * status once path and method fit, or CheckMethod turns it into 405. Listing copies each
 * database's state into plain records first and then turns these into JSON, with the last access
 * written as UTC text.
 */
#include "remotedb/RemoteDBApi.h"

#include <cstdio>

#include "common/Ascii.h"
#include "remotedb/Json.h"
#include "remotedb/DatabaseRegistry.h"

namespace quillon::remotedb {

std::string FormatLastAccess(std::chrono::system_clock::time_point lastAccess) {
    using namespace std::chrono;
    // Rounds down rather than towards zero, so the time of day stays between 0 and 24 hours even
    // for a point before 1970.
    const auto ms = floor<milliseconds>(lastAccess);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss time{ms - day};
    char text[40];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d", static_cast<int>(date.year()),
                               static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                               static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()));
    const int seconds = static_cast<int>(time.seconds().count());
    const int millis = static_cast<int>(time.subseconds().count());
    // A zero second is still written when milliseconds follow: 12:05:00.250 becomes
    // "12:05:00.250Z", 12:05:07 becomes "12:05:07Z" and 12:05 sharp becomes "12:05Z".
    if (seconds != 0 || millis != 0)
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ":%02d", seconds);
    if (millis != 0)
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%03d", millis);
    return std::string(text, static_cast<std::size_t>(length)) + "Z";
}

std::string DatabaseListJson(const std::vector<TDatabaseDTO>& databases) {
    TJsonWriter json;
    json.BeginArray();
    for (const auto& dto : databases) {
        json.BeginObject();
        json.Key("Id");
        json.String(dto.FId);
        json.Key("LastAccess");
        json.String(dto.FLastAccess);
        if (!dto.FClientId.empty()) {
            json.Key("ClientId");
            json.String(dto.FClientId);
        }
        json.Key("ClientIP");
        json.String(dto.FClientIP);
        json.Key("Connected");
        json.Boolean(dto.FConnected);
        if (dto.FInTransaction) {
            json.Key("InTransaction");
            json.Boolean(true);
        }
        json.EndObject();
    }
    json.EndArray();
    return json.Text();
}

void TRemoteDBApi::Process() {
    // The answer for every path that no branch below recognises.
    FContext.Response().SetStatusCode(404);
    if (!ascii::EqualsIgnoreCase(FSegments.Peek(), "databases")) return;
    FSegments.Pop();
    if (FSegments.AtEnd())
        ListDatabases();
    else
        ProcessDatabase(std::string(FSegments.Pop()));
}

bool TRemoteDBApi::CheckMethod(http::THttpMethod method) {
    if (FContext.Request().Method() == method) return true;
    FContext.Response().SetStatusCode(405);
    return false;
}

// The method is checked before the rest of the path, so a GET with extra segments after the id
// gets 405, not 404.
void TRemoteDBApi::ProcessDatabase(const std::string& Id) {
    if (CheckMethod(http::THttpMethod::Delete)) DeleteDatabase(Id);
}

void TRemoteDBApi::ListDatabases() {
    if (!CheckMethod(http::THttpMethod::Get)) return;
    std::vector<TDatabaseDTO> databases;
    // The callback only copies values, so no reference to a database is kept once ForEach returns.
    FRegistry.ForEach([&](TRemoteDatabase& database) {
        databases.push_back({database.Id(), FormatLastAccess(database.LastAccessed()), database.ClientID(),
                             database.ClientIP(), database.Connected(), database.InTransaction()});
    });
    auto& response = FContext.Response();
    response.SetStatusCode(200);
    response.SetContentType("application/json");
    response.Body().Write(DatabaseListJson(databases));
}

void TRemoteDBApi::DeleteDatabase(const std::string& Id) {
    // Anything after the id is an unknown path, and nothing is closed.
    if (!FSegments.AtEnd()) {
        FContext.Response().SetStatusCode(404);
        return;
    }
    // No result is looked at: 204 follows whenever Close returns.
    FRegistry.Close(Id);
    FContext.Response().SetStatusCode(204);
}

}  // namespace quillon::remotedb
