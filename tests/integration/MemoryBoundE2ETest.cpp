// The real QuillonAppserver's peak memory for large requests: a large batch is decoded one row at
// a time and a large buffered answer is built once, in the response, so each raises the server's
// peak resident memory by little more than its body.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "FirebirdTestSupport.h"
#include "client/RequestBody.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "protocol/Wire.h"
#include "support/HttpTestClient.h"

namespace quillon::testing {
namespace {

namespace wire = client::wire;
constexpr std::size_t kMiB = 1024 * 1024;

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM").
std::size_t StatusBytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    ADD_FAILURE() << field << " not found";
    return 0;
}

class MemoryBoundE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // Freed memory would wait in AddressSanitizer's quarantine in the sanitizer build and count
        // as resident; the server is measured, not the quarantine.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=0").c_str(), 1);
        port_ = FreePort();
        std::string ini = "[Appserver]\nHTTPPort=" + std::to_string(port_) + "\n\n[Parameter]\n";
        for (const auto& line : database_.ConnectionParams()) ini += line + "\n";
        server_.WriteConfig(ini);
        ASSERT_TRUE(server_.Start()) << server_.Stderr();
        const HttpResult created = Post("/", {}, {});
        ASSERT_EQ(created.status, 201) << created.error << created.body;
        id_ = created.Header("remdb-db-id");
    }

    HttpResult Post(const std::string& path, TestHeaders headers, std::string body) {
        HttpTestRequest request;
        request.port = port_;
        request.method = "POST";
        request.path = path;
        if (!id_.empty()) headers.emplace_back("remdb-db-id", id_);
        request.headers = std::move(headers);
        request.body = std::move(body);
        return Send(request);
    }

    // How far `run` raises the server's peak resident memory above what it holds before.
    template <class Run>
    std::size_t PeakGrowth(Run&& run) {
        std::ofstream(("/proc/" + std::to_string(server_.Pid()) + "/clear_refs").c_str()) << "5";  // peak := now
        const std::size_t before = StatusBytes(server_.Pid(), "VmRSS");
        run();
        const std::size_t peak = StatusBytes(server_.Pid(), "VmHWM");
        return peak > before ? peak - before : 0;
    }

    testfb::TTestDatabase database_{{"create table nums (id integer not null primary key, v integer)"}};
    TAppserverProcess server_;
    std::uint16_t port_ = 0;
    std::string id_;
};

// "update" of rows that do not exist: the engine does the same small work for every row, so what
// grows is the server's own handling of the batch.
std::string UpdateBatch(int rows) {
    client::TRequestBody body = client::TRequestBody::Batch("update nums set v = :v where id = :id", rows);
    body.Record("v", dbaccess::ftInteger);
    for (int i = 0; i < rows; ++i) body.Value(wire::Int32(i));
    body.Record("id", dbaccess::ftInteger);
    for (int i = 0; i < rows; ++i) body.Value(wire::Int32(-i));
    return body.Bytes();
}

TEST_F(MemoryBoundE2E, ALargeBatchTakesLittleMoreThanItsBody) {
    ASSERT_EQ(Post("/execute", {{"content-type", std::string(protocol::kBatchParamsContentType)}}, UpdateBatch(10)).status, 200);
    const std::string body = UpdateBatch(400000);  // some 7 MB of small values
    HttpResult answer;
    const std::size_t growth = PeakGrowth([&] {
        answer = Post("/execute", {{"content-type", std::string(protocol::kBatchParamsContentType)}}, body);
    });
    ASSERT_EQ(answer.status, 200) << answer.error << answer.body;
    EXPECT_EQ(answer.Header("remdb-rows-affected"), "0");
    EXPECT_LT(growth, 2 * body.size() + 8 * kMiB) << "body " << body.size() << " bytes";
}

TEST_F(MemoryBoundE2E, ALargeBufferedAnswerIsHeldOnce) {
    const auto select = [](int rows) {
        return client::TRequestBody::Single("select rpad('', 8000, 'x') from rdb$types a cross join rdb$types b rows " +
                                            std::to_string(rows)).Bytes();
    };
    ASSERT_EQ(Post("/open", {}, select(10)).status, 200);
    HttpResult answer;
    const std::size_t growth = PeakGrowth([&] { answer = Post("/open", {}, select(6000)); });
    ASSERT_EQ(answer.status, 200) << answer.error;
    ASSERT_GT(answer.body.size(), 80 * kMiB);
    EXPECT_LT(growth, answer.body.size() * 3 / 2 + 16 * kMiB) << "answer " << answer.body.size() << " bytes";
}

}  // namespace
}  // namespace quillon::testing
