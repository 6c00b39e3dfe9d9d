#pragma once
// The administration API under /api: GET databases lists the open remote databases as JSON,
// DELETE databases/{id} closes one.

#include <chrono>
#include <string>
#include <vector>

#include "http/WebModule.h"
#include "remotedb/SegmentStack.h"

namespace quillon::remotedb {

class TDatabaseRegistry;

struct TDatabaseDTO {
    std::string FId;
    std::string FLastAccess;
    std::string FClientId;  // written only when not empty
    std::string FClientIP;
    bool FConnected = false;
    bool FInTransaction = false;  // written only when true
};

// "yyyy-mm-ddThh:nn[:ss[.zzz]]Z" in UTC: seconds only when seconds or milliseconds are not zero,
// milliseconds only when not zero. The last access is kept as a UTC-based point in time, so no
// local-time conversion (and no daylight-saving ambiguity) is involved.
std::string FormatLastAccess(std::chrono::system_clock::time_point lastAccess);

// The list answer: a compact JSON array of one object per record.
std::string DatabaseListJson(const std::vector<TDatabaseDTO>& databases);

class TRemoteDBApi {
public:
    // `ASegments` stands just past "api".
    TRemoteDBApi(TDatabaseRegistry& ARegistry, http::TWebContext& AContext, TSegmentStack& ASegments)
        : FSegments(ASegments), FContext(AContext), FRegistry(ARegistry) {}

    void Process();

private:
    bool CheckMethod(http::THttpMethod method);
    void ProcessDatabase(const std::string& Id);
    void ListDatabases();
    void DeleteDatabase(const std::string& Id);

    TSegmentStack& FSegments;
    http::TWebContext& FContext;
    TDatabaseRegistry& FRegistry;
};

}  // namespace quillon::remotedb
