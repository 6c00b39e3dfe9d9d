// The module's registry of remote databases: creation, lookup, removal and expiry, and the
// commands that act on a remote database as a whole.

#include <charconv>

#include "common/Exception.h"
#include "remotedb/ExpiryGate.h"
#include "remotedb/Json.h"
#include "remotedb/RemoteDBModule.h"

namespace quillon::remotedb {

using http::TWebContext;

namespace {

// The timeout a creating request asks for: a decimal integer of at least 1000 ms, else the default.
std::int32_t RequestedInstanceTimeout(const std::string& header, std::int32_t defaultTimeout) {
    // The whole header must be one number: "5000" gives 5000, while "999", "5000ms", an empty
    // header or a value too large for 32 bits gives the default.
    std::int32_t value = 0;
    const char* end = header.data() + header.size();
    auto [stop, error] = std::from_chars(header.data(), end, value);
    if (header.empty() || error != std::errc() || stop != end || value < 1000) return defaultTimeout;
    return value;
}

}  // namespace

// Basic authentication calls back into the virtual ValidateCredentials, so the rule a derived
// module defines is the one applied. The callback captures `this` and must not be used after the
// module is gone.
TCustomRemoteDBModule::TCustomRemoteDBModule(std::string ABaseUrl)
    : http::TWebModule(std::move(ABaseUrl)),
      FBasicAuthentication([this](const std::string& userName, const std::string& password) {
          return ValidateCredentials(userName, password);
      }),
      FExpiryGate(std::make_shared<TExpiryGate>()) {}

// The gate is closed before the registry is emptied, because expiry callbacks capture a raw `this`
// and reach ExpireDatabase only through the gate. `released` is declared outside the lock's block
// so that it outlives the lock.
TCustomRemoteDBModule::~TCustomRemoteDBModule() {
    FExpiryGate->Close();
    TReleasedDatabases released;
    {
        std::lock_guard lock(FDBSection);
        for (auto& entry : FDatabases) released.push_back(std::move(entry.second));
        FDatabases.clear();
        std::move(FTrash.begin(), FTrash.end(), std::back_inserter(released));
        FTrash.clear();
    }
    // `released` closes the connections here, outside the lock.
}

std::shared_ptr<TRemoteDatabase> TCustomRemoteDBModule::CreateNewDB(TWebContext& context) {
    std::string userName, password;
    // A refused request ends here with null, before any connection is obtained or anything is
    // registered.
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
    // The callback keeps its own shared reference to the gate, so the gate object still exists if
    // a timer fires while or after the module is destroyed. The module itself is touched only
    // inside Pass.
    database->SetOnTimeout([gate = FExpiryGate, this](const std::string& id) {
        gate->Pass([&] { ExpireDatabase(id); });
    });
    {
        std::lock_guard lock(FDBSection);
        FDatabases.emplace(database->Id(), database);
    }
    try {
        // This also arms the idle timer, so it comes after registration: ExpireDatabase looks the
        // id up in FDatabases and does nothing when it is not there.
        database->SetInstanceTimeout(timeout);
        DoDatabaseCreate(*database);
    } catch (...) {
        // A failing create handler takes the entry out again. The local `database` still holds the
        // object, so its connection is not closed under this lock.
        std::lock_guard lock(FDBSection);
        FDatabases.erase(database->Id());
        throw;
    }

    {
        // The database is already registered and reachable from other threads, so connecting takes
        // its command lock. The id goes into the response only once Connect has returned.
        std::lock_guard serialized(database->CommandLock());
        database->Connect();
    }
    context.Response().SetHeader("remdb-db-id", database->Id());
    return database;
}

// Returns null for a missing header and for an unknown id alike. The shared pointer is copied
// under the lock, so the database stays alive for the caller even if it is removed meanwhile;
// Touch then restarts its idle period outside the lock.
std::shared_ptr<TRemoteDatabase> TCustomRemoteDBModule::FindDatabase(TWebContext& context) {
    const std::string id = context.Request().Header("remdb-db-id");
    if (id.empty()) return nullptr;
    std::shared_ptr<TRemoteDatabase> database;
    {
        std::lock_guard lock(FDBSection);
        auto found = FDatabases.find(id);
        if (found != FDatabases.end()) database = found->second;
    }
    if (database) database->Touch();
    return database;
}

// The caller must hold FDBSection and let the returned list die after releasing it, since
// destroying a database closes its connection. The entry moves to FTrash before the destroy
// handler runs: if the handler throws, the database is already unregistered and the next call
// hands it out for release.
TCustomRemoteDBModule::TReleasedDatabases TCustomRemoteDBModule::UnregisterDatabase(const std::string& Id) {
    auto found = FDatabases.find(Id);
    if (found != FDatabases.end()) {
        FTrash.push_back(std::move(found->second));
        FDatabases.erase(found);
        DoDatabaseDestroy(*FTrash.back());
    }
    TReleasedDatabases released;
    released.swap(FTrash);
    return released;
}

void TCustomRemoteDBModule::RemoveDatabase(const std::string& Id) {
    TReleasedDatabases released;
    {
        std::lock_guard lock(FDBSection);
        released = UnregisterDatabase(Id);
    }
    // `released` is destroyed here, after the lock is gone, unless a request still holds it.
}

// Runs on the timer thread. The single-shot timer disarms itself before its callback, so an armed
// timer found here means that Touch has run since.
void TCustomRemoteDBModule::ExpireDatabase(const std::string& Id) {
    TReleasedDatabases released;
    {
        std::lock_guard lock(FDBSection);
        auto found = FDatabases.find(Id);
        // A request touched it after the timer fired: the new idle period wins.
        if (found == FDatabases.end() || found->second->IdleTimerArmed()) return;
        released = UnregisterDatabase(Id);
    }
}

// `visit` runs with the registry lock held, so lookups, creations and removals on other threads
// wait until the last visit returns. Keep it short.
void TCustomRemoteDBModule::ForEachDatabase(const std::function<void(TRemoteDatabase&)>& visit) {
    std::lock_guard lock(FDBSection);
    for (auto& entry : FDatabases) visit(*entry.second);
}

// CreateNewDB calls this without the registry lock, whereas DoDatabaseDestroy runs with it held,
// so a slow destroy handler holds up other requests.
void TCustomRemoteDBModule::DoDatabaseCreate(TRemoteDatabase& database) {
    if (FOnDatabaseCreate) FOnDatabaseCreate(dbaccess::MakeInterfaced<TDatabaseInfo, IDatabaseInfo>(database));
}

void TCustomRemoteDBModule::DoDatabaseDestroy(TRemoteDatabase& database) {
    if (FOnDatabaseDestroy) FOnDatabaseDestroy(dbaccess::MakeInterfaced<TDatabaseInfo, IDatabaseInfo>(database));
}

void TCustomRemoteDBModule::DoDBRetrieved(TRemoteDatabase& database, TWebContext& context) {
    if (FOnDBRetrieved) FOnDBRetrieved(database, context);
}

void TCustomRemoteDBModule::DoNewDB(TWebContext& context) {
    // A null result leaves the response as the refused authentication left it.
    if (CreateNewDB(context)) context.Response().SetStatusCode(201);
}

void TCustomRemoteDBModule::DoRemoveDB(TWebContext& context) {
    // Set before the lookup, so removing an id that is missing or already gone still answers 200.
    context.Response().SetStatusCode(200);
    auto database = FindDatabase(context);
    // The local `database` keeps the object alive through RemoveDatabase, so the connection closes
    // no earlier than the return from this method.
    if (database && CheckDatabaseAccess(*database, context)) RemoveDatabase(database->Id());
}

void TCustomRemoteDBModule::DoBeginTransaction(TRemoteDatabase& database, TWebContext& context) {
    // With a transaction already open this changes nothing and the answer is still 200;
    // transactions do not nest.
    database.BeginTransaction();
    context.Response().SetStatusCode(200);
}

void TCustomRemoteDBModule::DoCommit(TRemoteDatabase& database, TWebContext& context) {
    // Throws when no transaction is open or the commit fails, so the 200 below is set only after a
    // successful commit.
    database.Commit();
    context.Response().SetStatusCode(200);
}

void TCustomRemoteDBModule::DoRollback(TRemoteDatabase& database, TWebContext& context) {
    database.Rollback();
    context.Response().SetStatusCode(200);
}

void TCustomRemoteDBModule::DoConfig(TRemoteDatabase& database, TWebContext& context) {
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
    // This is the module-wide default, not a timeout that the client asked for when it created the
    // database.
    json.Integer(FDefaultInstanceTimeout);
    json.EndObject();
    json.EndObject();
    response.Body().Write(json.Text());
}

}  // namespace quillon::remotedb
