#include "remotedb/CustomRemoteDBModule.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>

#include "common/Ascii.h"
#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "common/ScopeGuard.h"
#include "dbaccess/DatabaseError.h"
#include "protocol/Wire.h"
#include "remotedb/DatabaseCommands.h"
#include "remotedb/EngineEvents.h"
#include "remotedb/ErrorAnswer.h"
#include "remotedb/RemoteDBApi.h"
#include "remotedb/StatementCommands.h"
#include "remotedb/StatementRun.h"

namespace quillon::remotedb {

using http::TWebContext;

namespace {

// A header's decimal integer of at least `minimum`, else `fallback`.
std::int32_t HeaderNumber(const std::string& header, std::int32_t minimum, std::int32_t fallback) {
    std::int32_t value = 0;
    const char* end = header.data() + header.size();
    auto [stop, error] = std::from_chars(header.data(), end, value);
    if (header.empty() || error != std::errc() || stop != end || value < minimum) return fallback;
    return value;
}

}  // namespace

// What a route's handler needs, which the module provides before it runs: a remote database
// resolved (or re-created) and held in use, its command lock held, and for a statement the run
// that cancels it (time limit, client gone, administrator, stop) with the lock taken inside it;
// nothing for the module's own handlers, which resolve what they use themselves.
enum class TCustomRemoteDBModule::TNeeds { Nothing, LockedDatabase, StatementRun };

// One row of the route table: the name in the path, and either a command handler with what it
// needs, or a handler of the module's own that resolves what it uses itself.
struct TCustomRemoteDBModule::TRoute {
    std::string_view Name;
    TNeeds Needs;
    void (*Handler)(TCommandScope&);
    void (TCustomRemoteDBModule::*OwnHandler)(TWebContext&);
};

const TCustomRemoteDBModule::TRoute* TCustomRemoteDBModule::FindRoute(std::string_view name) {
    namespace statement = statement_commands;
    namespace database = database_commands;
    using TModule = TCustomRemoteDBModule;
    constexpr TNeeds kRun = TNeeds::StatementRun;
    constexpr TNeeds kLocked = TNeeds::LockedDatabase;
    constexpr TNeeds kOwn = TNeeds::Nothing;
    // The names are compared in this order.
    static const TRoute routes[] = {
        {"openfields", kRun, &statement::DoStatementOpenFields, nullptr},
        {"open", kRun, &statement::DoStatementOpen, nullptr},
        {"execute", kRun, &statement::DoStatementExecute, nullptr},
        {"fields", kRun, &statement::DoStatementFields, nullptr},
        {"begin", kLocked, &database::DoBeginTransaction, nullptr},
        {"commit", kLocked, &database::DoCommit, nullptr},
        {"rollback", kLocked, &database::DoRollback, nullptr},
        {"config", kLocked, &database::DoConfig, nullptr},
        {"removedb", kOwn, nullptr, &TModule::DoRemoveDB},
        {"removestatement", kOwn, nullptr, &TModule::DoRemoveStatement},
        {"keepalive", kOwn, nullptr, &TModule::KeepAlive},
    };
    for (const auto& route : routes)
        if (route.Name == name) return &route;
    return nullptr;
}

bool TCustomRemoteDBModule::HasOwnHandler(std::string_view name) {
    const TRoute* route = FindRoute(name);
    return route && route->OwnHandler;
}

// The command a request is counted under: its route name, "new" for the root, and "other" for
// a path that names no route (so that clients cannot make up label values).
std::string_view TCustomRemoteDBModule::CountedCommand(const TSegmentStack& segments, const std::string& command) {
    if (segments.Count() == 0) return "new";
    if (command == kApiRoute) return kApiRoute;
    const TRoute* route = FindRoute(command);
    return route ? route->Name : std::string_view("other");
}

TCustomRemoteDBModule::TCustomRemoteDBModule(std::string ABaseUrl)
    : http::TWebModule(std::move(ABaseUrl)),
      FRegistry([this](TRemoteDatabase& database) { DoDatabaseDestroy(database); }) {}

TCustomRemoteDBModule::~TCustomRemoteDBModule() = default;

void TCustomRemoteDBModule::SetDeflateLevel(int value) {
    http::CheckDeflateLevel(value);
    FSettings.DeflateLevel = value;
}

std::shared_ptr<TRemoteDatabase> TCustomRemoteDBModule::CreateNewDB(TWebContext& context) {
    const auto& request = context.Request();
    if (!Authenticate(request, context.Response(), false)) return nullptr;
    const std::string& userName = request.Credentials().UserName;
    const std::string& password = request.Credentials().Password;
    // The timeout a creating request asks for: at least 1000 ms, else the default.
    const std::int32_t timeout =
        HeaderNumber(request.Header(protocol::kDbTimeoutHeader), 1000, FSettings.DefaultInstanceTimeout);

    if (FMaxDatabases != 0 && FRegistry.Count() >= FMaxDatabases) {
        RefuseForLimit(context);
        return nullptr;
    }
    auto connection = ObtainConnection(context, userName, password);
    if (!connection)
        throw Exception("No database connection could be opened for a new remote database.",
                        "Exception", error_code::kDatabaseUnavailable);

    auto registered = TRemoteDatabase::Create(std::move(connection), userName, password);
    // Set before the database becomes visible to other threads (the API lists these fields).
    registered->SetClientIP(request.RemoteAddress());
    registered->SetClientID(request.Header(protocol::kClientIdHeader));
    auto database = TDatabaseRegistry::InUse(registered);
    if (!FRegistry.Add(registered, FMaxDatabases)) {
        RefuseForLimit(context);
        return nullptr;
    }
    {
        ScopeGuard discard([&] { FRegistry.Discard(database->Id()); });
        database->SetInstanceTimeout(timeout);
        DoDatabaseCreate(*database);
        discard.Dismiss();
    }

    {
        // Nobody else knows the id of a database that failed to connect.
        ScopeGuard remove([&] { FRegistry.Remove(database->Id()); });
        TTimedLock serialized(database->CommandLock());
        database->Connect();
        remove.Dismiss();
    }
    context.Response().SetHeader(protocol::kDbIdHeader, database->Id());
    return database;
}

void TCustomRemoteDBModule::RefuseForLimit(TWebContext& context) const {
    auto& response = context.Response();
    response.SetStatusCode(503);
    response.SetHeader("Retry-After", std::to_string(kRetryAfterSeconds));
    response.SetHeader(protocol::kErrorCodeHeader, error_code::kLimitReached);
    DescribeTransaction(response, false);
    response.SetContentType("text/plain; charset=utf-8");
    response.Body().Write("The limit of " + std::to_string(FMaxDatabases) +
                          " remote databases has been reached; no new remote database can be created now.");
}

std::int32_t TCustomRemoteDBModule::StatementLimit(TWebContext& context) const {
    const std::int32_t requested = HeaderNumber(context.Request().Header(protocol::kStmtTimeoutHeader), 1, 0);
    if (requested == 0) return FStatementTimeout;
    if (FStatementTimeout == 0) return requested;
    return std::min(requested, FStatementTimeout);
}

std::shared_ptr<TRemoteDatabase> TCustomRemoteDBModule::FindDatabase(TWebContext& context) {
    const std::string id = context.Request().Header(protocol::kDbIdHeader);
    if (id.empty()) return nullptr;
    std::shared_ptr<TRemoteDatabase> database = FRegistry.Find(id);
    if (database) database->Touch();
    return database;
}

void TCustomRemoteDBModule::ProcessRequest(TWebContext& context) {
    TSegmentStack segments(context.RelativeSegments());
    const std::string command = ascii::ToLower(segments.Peek());
    const std::string_view counted = CountedCommand(segments, command);
    const auto started = std::chrono::steady_clock::now();
    try {
        Route(context, segments, command);
    } catch (const std::exception& error) {
        DescribeError(context.Response(), error);
        // A request that failed before it reached a remote database leaves none in a transaction.
        if (command != kApiRoute && context.Response().Header(protocol::kTransactionHeader).empty())
            DescribeTransaction(context.Response(), false);
        RequestDone(context, counted, 500, std::chrono::steady_clock::now() - started);
        throw;
    } catch (...) {
        RequestDone(context, counted, 500, std::chrono::steady_clock::now() - started);
        throw;
    }
    RequestDone(context, counted, context.Response().StatusCode(), std::chrono::steady_clock::now() - started);
}

void TCustomRemoteDBModule::RequestDone(TWebContext& context, std::string_view command, int status,
                                        std::chrono::steady_clock::duration duration) const {
    engine_events::RequestDone(command, status, duration);
    if (!FAccessLog) return;
    // A new remote database is named in the answer; a known one in the request.
    std::string id = context.Response().Header(protocol::kDbIdHeader);
    if (id.empty()) id = context.Request().Header(protocol::kDbIdHeader);
    FAccessLog({command, status, std::chrono::duration_cast<std::chrono::milliseconds>(duration),
                context.Request().RemoteAddress(), id});
}

void TCustomRemoteDBModule::Route(TWebContext& context, TSegmentStack& segments, const std::string& command) {
    auto& response = context.Response();
    response.SetStatusCode(400);

    if (command == kApiRoute) {
        ProcessApi(context, segments);
        return;
    }
    if (context.Request().Method() != http::THttpMethod::Post) {
        response.SetStatusCode(405);
        response.SetHeader(protocol::kErrorCodeHeader, error_code::kMethodNotAllowed);
        return;
    }
    if (segments.Count() == 0) {
        DoNewDB(context);
        return;
    }
    if (segments.Count() > 1) {
        response.SetHeader(protocol::kErrorCodeHeader, error_code::kBadRequest);
        return;
    }

    if (const TRoute* route = FindRoute(command); route && route->OwnHandler) {
        (this->*route->OwnHandler)(context);
        return;
    }
    ProcessCommand(command, context);
}

void TCustomRemoteDBModule::DoNewDB(TWebContext& context) {
    if (!CreateNewDB(context)) return;
    context.Response().SetStatusCode(201);
    DescribeTransaction(context.Response(), false);
}

// Both answer 200 whether or not the database exists.
void TCustomRemoteDBModule::DoRemoveDB(TWebContext& context) {
    context.Response().SetStatusCode(200);
    auto database = FindDatabase(context);
    if (database && CheckDatabaseAccess(*database, context)) RemoveDatabase(database->Id());
    if (context.Response().StatusCode() == 200) DescribeTransaction(context.Response(), false);
}

void TCustomRemoteDBModule::DoRemoveStatement(TWebContext& context) {
    context.Response().SetStatusCode(200);
    auto database = FindDatabase(context);
    if (!database || !CheckDatabaseAccess(*database, context)) return;
    TTimedLock serialized(database->CommandLock());
    TCommandScope scope{context, *database, FSettings};
    statement_commands::DoRemoveStatement(scope);
}

// Touching is the whole point; the answer stays 400 whether or not the database exists.
void TCustomRemoteDBModule::KeepAlive(TWebContext& context) { FindDatabase(context); }

void TCustomRemoteDBModule::ProcessCommand(const std::string& command, TWebContext& context) {
    auto& response = context.Response();
    const std::string id = context.Request().Header(protocol::kDbIdHeader);
    const bool mayCreate = context.Request().Header(protocol::kDbRecreateHeader) != protocol::kDenyRecreate;
    // Held (and in use) until the request ends: an expiry or removal meanwhile does not free it
    // under us. A database removed while this request waited for its turn is unknown from then
    // on: the request goes on as one for an unknown id.
    std::shared_ptr<TRemoteDatabase> database;
    if (!id.empty()) database = FRegistry.Acquire(id);
    if (database) database->Touch();
    for (;;) {
        const bool created = !database && mayCreate;
        if (created) {
            database = CreateNewDB(context);
            if (!database) return;
        }
        if (!database) {
            response.SetStatusCode(410);
            response.SetHeader(protocol::kErrorCodeHeader, error_code::kUnknownDatabase);
            DescribeTransaction(response, false);
            return;
        }
        if (RunOnDatabase(command, database, created, context)) return;
        database.reset();
    }
}

// False when the database was removed before the command got its turn (nothing ran).
bool TCustomRemoteDBModule::RunOnDatabase(const std::string& command, const std::shared_ptr<TRemoteDatabase>& database,
                                          bool created, TWebContext& context) {
    auto& response = context.Response();
    // A database this request created and whose answer is an error has an id nobody learns.
    ScopeGuard removeOrphan([&] {
        if (created) RemoveDatabase(database->Id());
    });
    if (!CheckDatabaseAccess(*database, context)) return true;
    DoDBRetrieved(*database, context);
    bool ran = false;
    // Said before the command too: a chunked answer's headers go out before it ends.
    DescribeTransaction(response, database->InTransaction());
    try {
        ran = RunCommand(command, *database, context);
    } catch (const dbaccess::EDatabaseError& error) {
        if (!error.Cancelled()) engine_events::DatabaseError();
        // A lost attachment never comes back: the database goes as if it had expired, and its
        // client recovers the way it does after an expiry.
        if (error.ConnectionLost()) RemoveDatabase(database->Id());
        DescribeTransaction(response, !error.ConnectionLost() && database->InTransaction());
        throw;
    } catch (...) {
        DescribeTransaction(response, database->InTransaction());
        throw;
    }
    if (ran) DescribeTransaction(response, database->InTransaction());
    if (response.StatusCode() < 400) {
        removeOrphan.Dismiss();
    } else if (created) {
        response.RemoveHeader(protocol::kDbIdHeader);
    }
    return ran;
}

bool TCustomRemoteDBModule::RunCommand(const std::string& name, TRemoteDatabase& database, TWebContext& context) {
    const TRoute* route = FindRoute(name);
    if (!route || !route->Handler) {
        context.Response().SetStatusCode(404);
        context.Response().SetHeader(protocol::kErrorCodeHeader, error_code::kUnknownCommand);
        return true;
    }
    TCommandScope scope{context, database, FSettings};
    bool ran = true;
    // Checked once the command has its turn: a removal while it waited took the database away.
    const auto run = [&] {
        ran = FRegistry.Find(database.Id()).get() == &database;
        if (ran) route->Handler(scope);
    };
    if (route->Needs == TNeeds::StatementRun) {
        TStatementRun(database, context.Request().Cancellation(), StatementLimit(context)).Run(run);
    } else {
        TTimedLock serialized(database.CommandLock());
        run();
    }
    return ran;
}

void TCustomRemoteDBModule::ProcessApi(TWebContext& context, TSegmentStack& segments) {
    if (!Authenticate(context.Request(), context.Response(), true)) return;
    const auto& credentials = context.Request().Credentials();
    if (!CanAccessApi(context, credentials.UserName, credentials.Password)) {
        context.Response().SetStatusCode(404);
        return;
    }
    segments.Pop();
    TRemoteDBApi api(FRegistry, context, segments);
    api.Process();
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
