// One request of any method, target, headers and body, routed as the service routes it: the
// header check before the body, then dispatch to the protocol engine behind the compression
// stage. Two engines stand side by side: one without credentials at the root and one that
// requires "user:secret" under /secure; their connections are the fakes of the engine's tests
// (statements without datasets, so no input makes a result of unbounded size). Whatever the
// request, the answer is a complete HTTP answer with a status the protocol knows, never a crash, an
// index out of range or an allocation failure.
//
// Input: the method on the first line, the target on the second, then "name: value" header lines
// up to an empty line, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "FakeConnection.h"
#include "dbaccess/DBConnectionFactory.h"
#include "http/Compression.h"
#include "http/WebDispatcher.h"
#include "remotedb/RemoteDBModule.h"

using namespace quillon;
using namespace quillon::remotedb;

namespace {

class TStatusSink final : public http::TResponseSink {
public:
    void SendHeaders(int status, const http::THeaderCollection&, bool) override {
        if (Status != 0) std::abort();  // headers go out once
        Status = status;
    }
    void SendBody(const void*, std::size_t) override {
        if (Status == 0) std::abort();
    }
    void Finish(const http::THeaderCollection&) override { Finished = true; }

    int Status = 0;
    bool Finished = false;
};

std::string_view NextLine(std::string_view& input) {
    const auto end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::unique_ptr<TRemoteDBModule> Engine(const std::string& baseUrl) {
    auto counters = std::make_shared<testing::TFakeCounters>();
    counters->NoDatasetStatements = true;
    auto factory = dbaccess::MakeInterfaced<dbaccess::TDBConnectionFactory, dbaccess::IDBConnectionFactory>(
        [counters]() -> dbaccess::IPtr<dbaccess::IDBConnection> {
            return dbaccess::MakeInterfaced<testing::TFakeConnection, dbaccess::IDBConnection>(counters);
        });
    auto module = std::make_unique<TRemoteDBModule>(baseUrl, factory);
    module->SetEnableApi(true);
    module->AddMiddleware(std::make_unique<http::TCompressionMiddleware>());
    return module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string method(NextLine(input));
    const std::string target(NextLine(input));
    http::THeaderCollection headers;
    while (!input.empty()) {
        const std::string_view line = NextLine(input);
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        headers.Add(line.substr(0, colon), line.substr(colon + 1));
    }

    // A fresh pair of engines for every input keeps runs independent of each other (the failure
    // log, the registry of remote databases).
    http::TWebDispatcher dispatcher;
    // Errors of the engine's own make a 500 answer; an index or allocation out of bounds is a fault.
    dispatcher.SetErrorLog([](const std::string& line) {
        if (line.find(" ERangeError: ") != std::string::npos || line.find(" EOutOfMemory: ") != std::string::npos)
            std::abort();
    });
    dispatcher.AddModule(Engine(""));
    auto secure = Engine("/secure");
    secure->SetUserName("user");
    secure->SetPassword("secret");
    dispatcher.AddModule(std::move(secure));

    http::TWebRequest request(method, target, std::move(headers), {}, "127.0.0.1");
    TStatusSink sink;
    {
        http::TWebResponse response(sink);
        if (dispatcher.Preflight(request, response)) {
            request.SetBody(std::string(input));
            dispatcher.Dispatch(request, response);
        }
    }
    static const std::set<int> kKnown{200, 201, 204, 400, 401, 404, 405, 410, 413, 500, 503};
    if (!sink.Finished || !kKnown.contains(sink.Status)) std::abort();
    return 0;
}
