#pragma once
// TCommandScope: one request as a command handler sees it. The module builds it once the request
// is routed and its remote database resolved: the request and its answer, the remote database
// (held in use for the length of the request, its command lock held as the route asks), and the
// module's settings that handlers read. Handlers never reach back into the module.

#include <cstdint>

#include "http/WebContext.h"
#include "http/ZlibStream.h"
#include "remotedb/RemoteDatabase.h"
#include "remotedb/StatementInfo.h"

namespace quillon::remotedb {

// The module's settings that command handlers read.
struct TCommandSettings {
    static constexpr std::uint64_t kDefaultMaxBufferedAnswer = 256ull * 1024 * 1024;

    std::int32_t DefaultInstanceTimeout = TRemoteDatabase::DefaultInstanceTimeout;
    int DeflateLevel = http::kDefaultDeflateLevel;  // of "deflate" data answers
    std::uint64_t MaxBufferedAnswer = kDefaultMaxBufferedAnswer;  // 0: no limit; see TResultOutput
    TStatementEvent BeforeStatement;
    TStatementEvent AfterStatement;
};

struct TCommandScope {
    http::TWebContext& Context;
    TRemoteDatabase& Database;
    const TCommandSettings& Settings;
};

}  // namespace quillon::remotedb
