// quillon-bench-load: drives a running QuillonAppserver (or nginx for the HTTP floor) through one
// benchmark scenario and prints its figures as one line of key=value pairs on stdout.
//
//   stream <port> [chunked] [deflate] [compress] [first=<n>] [memory=<pid>]   create a remote database, "openfields"
//        of every row of bench_rows (or of ids 1 to n, for profiling runs), check the rows, remove it.
//        "compress" also times zlib on the plain body in this process: the cost of compression alone.
//        "memory=<server pid>" reads the server's resident size once the remote database is open
//        and its peak (VmHWM, restarted through clear_refs) after the stream, and the size of the
//        database's page cache (pages times page size, as the engine reports it).
//   open <port> <clients> <seconds> [tls]        keyed one-row "open"s; each client its own remote database
//   get <port> <path> <clients> <seconds> [tls]  GET of a static file (the HTTP floor)
//        "tls": over TLS, each client resuming the session of its previous connection (tickets)
//   batch <port> <rows> [transaction]       "execute" of a batch insert; optionally inside begin/commit
//   createremove <port> <count>             POST / then "removedb", <count> times
//   idle <port> <count> <server pid>        RSS growth of the server per idle remote database
//
// Every request goes on a fresh connection, as the server closes each one after its answer.

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Percentile.h"
#include "ProcessMemory.h"
#include "client/RequestBody.h"
#include "client/ResponseReader.h"
#include "protocol/Wire.h"
#include "support/HttpTestClient.h"

namespace {

using namespace quillon;
using THeaders = testing::TestHeaders;
using THttpAnswer = testing::HttpResult;
using Clock = std::chrono::steady_clock;
namespace wire = client::wire;

constexpr const char* kSelectAll = "select id, name, amount, ts, dbl from bench_rows";
constexpr const char* kSelectOne = "select id, name, amount, ts, dbl from bench_rows where id = :id";
constexpr const char* kInsert = "insert into bench_insert (id, name, amount, ts, dbl) values (?, ?, ?, ?, ?)";
constexpr std::int32_t kTableRows = 1000000;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Where requests go: 127.0.0.1:`Port`, over TLS when `Tls` is set (which then keeps the session
// for the next connection to resume). One per client thread.
struct TServer {
    std::uint16_t Port = 0;
    std::shared_ptr<testing::TlsResumption> Tls;
};

// A client of its own: over TLS, with a session of its own to resume.
TServer ClientOf(std::uint16_t port, bool tls) { return {port, tls ? testing::NewTlsResumption() : nullptr}; }

std::atomic<long> gResumed{0};  // TLS connections that resumed a session

// One request on a connection of its own; a failed connection or an answer that is not a
// complete HTTP answer raises.
THttpAnswer Send(const TServer& server, std::string method, std::string path, THeaders headers, std::string_view body = {}) {
    testing::HttpTestRequest request;
    request.port = server.Port;
    request.tls = static_cast<bool>(server.Tls);
    request.tlsResumption = server.Tls;
    request.method = std::move(method);
    request.path = std::move(path);
    request.headers = std::move(headers);
    request.body = body;
    THttpAnswer answer = testing::Send(request);
    if (answer.tlsResumed) ++gResumed;
    if (!answer.ok()) throw std::runtime_error(request.method + " " + request.path + ": " + answer.error);
    return answer;
}

THttpAnswer Expect(THttpAnswer answer, int status, const char* what) {
    if (answer.status != status)
        throw std::runtime_error(std::string(what) + ": status " + std::to_string(answer.status) + ": " +
                                 answer.body.substr(0, 300));
    return answer;
}

// One remote database on the server, removed again when the client is done with it.
class TRemoteDb {
public:
    explicit TRemoteDb(TServer server) : server_(std::move(server)) {
        id_ = Expect(Send(server_, "POST", "/", {}), 201, "create").Header("remdb-db-id");
        if (id_.empty()) throw std::runtime_error("create: no remdb-db-id");
    }
    ~TRemoteDb() {
        try {
            Send(server_, "POST", "/removedb", {{"remdb-db-id", id_}});
        } catch (const std::exception& e) {
            std::cerr << "removedb: " << e.what() << "\n";
        }
    }
    TRemoteDb(const TRemoteDb&) = delete;
    TRemoteDb& operator=(const TRemoteDb&) = delete;

    THttpAnswer Post(const std::string& command, THeaders headers, std::string_view body = {}) const {
        headers.emplace_back("remdb-db-id", id_);
        return Send(server_, "POST", "/" + command, headers, body);
    }

private:
    TServer server_;
    std::string id_;
};

std::string ZlibCompress(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  data.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// Rows of an "openfields" body; throws unless it is five fields and clean to the end.
std::int64_t CountRows(std::string_view body) {
    client::TResponseReader reader(body);
    const auto fields = reader.ReadFieldDescs(true);
    if (fields.size() != 5) throw std::runtime_error("expected 5 fields, got " + std::to_string(fields.size()));
    client::TWireRow row;
    std::int64_t rows = 0;
    while (reader.ReadRow(fields.size(), row)) ++rows;
    if (reader.Error()) throw std::runtime_error("error record: " + *reader.Error());
    return rows;
}

long StatusKb(int pid, const std::string& key) { return bench::StatusKb(std::to_string(pid), key); }

// The page cache of the remote database's database, in KB.
std::int64_t PageCacheKb(const TRemoteDb& db) {
    const std::string sql = "select cast(mon$page_buffers as bigint) * mon$page_size / 1024 from mon$database";
    const auto answer = client::DecodeData(
        Expect(db.Post("open", {}, client::TRequestBody::Single(sql).Bytes()), 200, "page cache").body, 1);
    if (answer.Error || answer.Rows.size() != 1) throw std::runtime_error("page cache: no answer");
    return answer.Rows[0][0].AsInt64();
}

int Stream(std::uint16_t port, bool chunked, bool deflate, bool compress, std::int32_t first, int serverPid) {
    TRemoteDb db(ClientOf(port, false));
    long idleKb = 0;
    std::int64_t cacheKb = 0;
    if (serverPid > 0) {
        cacheKb = PageCacheKb(db);
        idleKb = StatusKb(serverPid, "VmRSS");
        bench::ResetPeak(std::to_string(serverPid));
    }
    THeaders headers;
    if (chunked) headers.emplace_back("te", "chunked");
    if (deflate) headers.emplace_back("accept-encoding", "deflate");
    const std::string sql = first == kTableRows ? std::string(kSelectAll) : std::string(kSelectAll) + " where id <= :last";
    client::TRequestBody request = client::TRequestBody::Single(sql);
    if (first != kTableRows) request.Integer("last", first);
    const std::string& body = request.Bytes();

    const auto start = Clock::now();
    THttpAnswer answer = Expect(db.Post("openfields", headers, body), 200, "openfields");
    const double seconds = SecondsSince(start);
    const long peakKb = serverPid > 0 ? StatusKb(serverPid, "VmHWM") : 0;

    if ((answer.Header("content-encoding") == "deflate") != deflate) throw std::runtime_error("content-encoding mismatch");
    const std::string plain = deflate ? testing::Inflate(answer.body) : std::move(answer.body);
    const std::int64_t rows = CountRows(plain);
    if (rows != first) throw std::runtime_error("expected " + std::to_string(first) + " rows, got " + std::to_string(rows));
    std::cout << "seconds=" << seconds << " rows_per_s=" << static_cast<long>(rows / seconds)
              << " wire_bytes=" << answer.raw.size() << " body_bytes=" << plain.size();
    if (serverPid > 0) std::cout << " idle_kb=" << idleKb << " peak_kb=" << peakKb << " cache_kb=" << cacheKb;
    if (compress) {
        const auto zipStart = Clock::now();
        const std::string zipped = ZlibCompress(plain);
        std::cout << " compress_seconds=" << SecondsSince(zipStart) << " compressed_bytes=" << zipped.size();
    }
    std::cout << "\n";
    return 0;
}

// Runs `clients` threads for `seconds`, each calling `request` in a loop; prints requests per
// second and the median and 99th percentile of one request's time.
template <typename MakeClient>
int Load(int clients, double seconds, MakeClient makeClient) {
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    Clock::time_point deadline;
    std::vector<std::vector<double>> micros(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            try {
                auto request = makeClient(c);
                ++ready;
                while (!go) std::this_thread::yield();
                while (Clock::now() < deadline) {
                    try {
                        const auto start = Clock::now();
                        request();
                        micros[static_cast<std::size_t>(c)].push_back(SecondsSince(start) * 1e6);
                        ++done;
                    } catch (const std::exception& e) {
                        if (failed++ == 0) std::cerr << "request failed: " << e.what() << "\n";
                    }
                }
            } catch (const std::exception& e) {
                std::cerr << "client " << c << ": " << e.what() << "\n";
                ++ready;
            }
        });
    while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = Clock::now();
    deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (auto& t : threads) t.join();
    const double elapsed = SecondsSince(start);
    std::vector<double> all;
    for (const auto& one : micros) all.insert(all.end(), one.begin(), one.end());
    std::cout << "requests=" << done << " failed=" << failed << " req_per_s=" << static_cast<long>(done / elapsed)
              << " median_us=" << bench::Percentile(all, 0.5) << " p99_us=" << bench::Percentile(all, 0.99)
              << " tls_resumed=" << gResumed << "\n";
    return failed == 0 && done > 0 ? 0 : 1;
}

int Open(std::uint16_t port, int clients, double seconds, bool tls) {
    return Load(clients, seconds, [port, tls](int c) {
        auto db = std::make_shared<TRemoteDb>(ClientOf(port, tls));
        auto random = std::make_shared<std::mt19937>(static_cast<unsigned>(c) * 7919u + 1u);
        return [db, random] {
            const std::int32_t id = std::uniform_int_distribution<std::int32_t>(1, kTableRows)(*random);
            const std::string body = client::TRequestBody::Single(kSelectOne).Integer("id", id).Bytes();
            const THttpAnswer answer = Expect(db->Post("open", {}, body), 200, "open");
            const auto rows = client::DecodeData(answer.body, 5);
            if (rows.Error || rows.Rows.size() != 1 || rows.Rows[0][0].AsInt32() != id)
                throw std::runtime_error("open: wrong answer");
        };
    });
}

int Get(std::uint16_t port, const std::string& path, int clients, double seconds, bool tls) {
    return Load(clients, seconds, [port, path, tls](int) {
        return [server = ClientOf(port, tls), path] { Expect(Send(server, "GET", path, {}), 200, "get"); };
    });
}

std::string BatchBody(std::int32_t rows) {
    client::TRequestBody body = client::TRequestBody::Batch(kInsert, rows);
    body.Record("", dbaccess::ftInteger);
    for (std::int32_t i = 0; i < rows; ++i) body.Value(wire::Int32(i + 1));
    body.Record("", dbaccess::ftString);
    for (std::int32_t i = 0; i < rows; ++i) body.Value("Neu " + std::to_string(i) + " Grüße");
    body.Record("", dbaccess::ftFMTBcd);
    for (std::int32_t i = 0; i < rows; ++i) body.Value(wire::Bcd(std::to_string(i) + ".2345"));
    body.Record("", dbaccess::ftTimeStamp);
    for (std::int32_t i = 0; i < rows; ++i) body.Value(wire::TimeStamp({2026, 12, 16, 12, 0, static_cast<std::uint16_t>(i % 60), 0}));
    body.Record("", dbaccess::ftFloat);
    for (std::int32_t i = 0; i < rows; ++i) body.Value(wire::Double(i / 3.0));
    return body.Bytes();
}

int Batch(std::uint16_t port, std::int32_t rows, bool transaction) {
    TRemoteDb db(ClientOf(port, false));
    Expect(db.Post("execute", {}, client::TRequestBody::Single("delete from bench_insert").Bytes()), 200, "delete");
    const std::string body = BatchBody(rows);

    const auto start = Clock::now();
    if (transaction) Expect(db.Post("begin", {}), 200, "begin");
    const THttpAnswer answer = Expect(db.Post("execute", {{"content-type", std::string(protocol::kBatchParamsContentType)}}, body), 200, "execute");
    if (transaction) Expect(db.Post("commit", {}), 200, "commit");
    const double seconds = SecondsSince(start);

    if (answer.Header("remdb-rows-affected") != std::to_string(rows))
        throw std::runtime_error("rows affected: " + answer.Header("remdb-rows-affected"));
    std::cout << "seconds=" << seconds << " rows_per_s=" << static_cast<long>(rows / seconds) << "\n";
    return 0;
}

int CreateRemove(std::uint16_t port, int count) {
    TRemoteDb warmUp(ClientOf(port, false));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) TRemoteDb db(ClientOf(port, false));
    std::cout << "ms_per_pair=" << SecondsSince(start) * 1000.0 / count << "\n";
    return 0;
}

int Idle(std::uint16_t port, int count, int serverPid) {
    TRemoteDb warmUp(ClientOf(port, false));
    const long before = StatusKb(serverPid, "VmRSS");
    std::vector<std::unique_ptr<TRemoteDb>> dbs;
    for (int i = 0; i < count; ++i) dbs.push_back(std::make_unique<TRemoteDb>(ClientOf(port, false)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = StatusKb(serverPid, "VmRSS");
    std::cout << "rss_before_kb=" << before << " rss_after_kb=" << after
              << " kb_per_db=" << static_cast<double>(after - before) / count << "\n";
    return 0;
}

int Usage() {
    std::cerr << "usage: quillon-bench-load stream <port> [chunked] [deflate] [compress] [first=<n>] [memory=<pid>] | open <port> <clients> <seconds>"
                 " | get <port> <path> <clients> <seconds> | batch <port> <rows> [transaction]"
                 " | createremove <port> <count> | idle <port> <count> <server pid>\n";
    return 2;
}

bool Has(const std::vector<std::string>& args, const char* flag) {
    for (std::size_t i = 2; i < args.size(); ++i)
        if (args[i] == flag) return true;
    return false;
}

// The number after "<key>=" among the options, or `absent`.
int Option(const std::vector<std::string>& args, const std::string& key, int absent) {
    for (std::size_t i = 2; i < args.size(); ++i)
        if (args[i].rfind(key + "=", 0) == 0) return std::stoi(args[i].substr(key.size() + 1));
    return absent;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() < 2) return Usage();
        const auto port = static_cast<std::uint16_t>(std::stoi(args[1]));
        const std::string& command = args[0];
        if (command == "stream") {
            const int first = Option(args, "first", kTableRows);
            if (first < 1 || first > kTableRows) throw std::runtime_error("first= must be 1 to 1000000");
            return Stream(port, Has(args, "chunked"), Has(args, "deflate"), Has(args, "compress"), first,
                          Option(args, "memory", 0));
        }
        const bool tls = args.back() == "tls";
        const std::size_t given = args.size() - (tls ? 1 : 0);
        if (command == "open" && given == 4) return Open(port, std::stoi(args[2]), std::stod(args[3]), tls);
        if (command == "get" && given == 5) return Get(port, args[2], std::stoi(args[3]), std::stod(args[4]), tls);
        if (command == "batch" && args.size() >= 3) return Batch(port, std::stoi(args[2]), Has(args, "transaction"));
        if (command == "createremove" && args.size() == 3) return CreateRemove(port, std::stoi(args[2]));
        if (command == "idle" && args.size() == 4) return Idle(port, std::stoi(args[2]), std::stoi(args[3]));
        return Usage();
    } catch (const std::exception& e) {
        std::cerr << "quillon-bench-load: " << e.what() << "\n";
        return 1;
    }
}
