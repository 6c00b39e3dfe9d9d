// The administration listener of the real QuillonAppserver binary: /live, /ready against a
// database that is there and one that cannot be attached, the methods it refuses, and /metrics
// read by a Prometheus text parser while real requests move the counters.

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FirebirdTestSupport.h"
#include "appserver/Scramble.h"
#include "client/RequestBody.h"
#include "integration/AppserverProcess.h"
#include "integration/FreePort.h"
#include "support/HttpTestClient.h"

namespace quillon::testing {
namespace {

// The Prometheus text format 0.0.4, read strictly: every sample belongs to a metric announced by
// "# HELP" and "# TYPE" lines before it, label values are unescaped, and each histogram's buckets
// are cumulative, end with +Inf and agree with its _count. A violation fails the test.
class TMetricsText {
public:
    // Reads the text in one pass, so an announcement has to stand before its samples. The
    // histograms are checked after the loop, because a _count sample may follow the buckets it is
    // compared with.
    explicit TMetricsText(const std::string& text) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            SCOPED_TRACE(line);
            if (line.starts_with("# HELP ")) {
                help_.insert(Word(line, 7));
            } else if (line.starts_with("# TYPE ")) {
                const std::string name = Word(line, 7);
                EXPECT_TRUE(help_.count(name)) << "TYPE before HELP";
                EXPECT_FALSE(types_.count(name)) << "metric announced twice";
                // The 8 is the 7 characters of "# TYPE " plus the space after the name. For "#
                // TYPE up gauge" the cut starts at 8 + 2 = 10 and leaves "gauge".
                types_[name] = line.substr(8 + name.size());
            } else {
                EXPECT_FALSE(line.empty() || line[0] == '#') << "unexpected line";
                if (!line.empty() && line[0] != '#') ParseSample(line);
            }
        }
        CheckHistograms();
    }

    // An unannounced metric gives an empty string, which equals none of the type names the tests
    // compare with.
    std::string Type(const std::string& name) const { return types_.count(name) ? types_.at(name) : ""; }
    // The value of the sample with exactly these labels (written name="value",... in the order
    // given); nullopt when there is none.
    std::optional<double> Value(const std::string& name, const std::string& labels = "") const {
        // The braces are part of the key even without labels, so a plain sample is stored and
        // found as name{}.
        const auto it = samples_.find(name + "{" + labels + "}");
        if (it == samples_.end()) return std::nullopt;
        return it->second;
    }
    // Suits counters whose labelled series may not exist before the first event. It can't tell a
    // missing sample from a zero, so use Value where presence matters.
    double ValueOr0(const std::string& name, const std::string& labels = "") const {
        return Value(name, labels).value_or(0);
    }

private:
    static std::string Word(const std::string& line, std::size_t from) {
        // Without a space, find returns npos; the count is then far too large and substr stops at
        // the end of the line.
        return line.substr(from, line.find(' ', from) - from);
    }

    // A failed ASSERT leaves just this function: the sample is dropped, the test is marked failed,
    // and the constructor goes on with the next line. Reading line[at] at the very end gives a
    // null character, so a line that stops early fails a check instead of running past its end.
    void ParseSample(const std::string& line) {
        std::size_t at = 0;
        while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) ++at;
        const std::string name = line.substr(0, at);
        std::string labels;
        if (line[at] == '{') {
            ++at;
            while (line[at] != '}') {
                const std::size_t eq = line.find("=\"", at);
                ASSERT_NE(eq, std::string::npos) << "label without =\"";
                std::string value;
                std::size_t i = eq + 2;
                for (; line[i] != '"'; ++i) {
                    // Some character has to follow, either the closing quote or the second half of
                    // an escape. This also keeps the ++i below inside the line.
                    ASSERT_LT(i + 1, line.size()) << "unterminated label value";
                    if (line[i] != '\\') {
                        value += line[i];
                        continue;
                    }
                    const char escaped = line[++i];
                    ASSERT_TRUE(escaped == '\\' || escaped == '"' || escaped == 'n') << "bad escape";
                    value += escaped == 'n' ? '\n' : escaped;
                }
                // The labels are put together again with unescaped values, in the order of the
                // text. Lookups compare the whole string, so a caller must name the labels in the
                // same order and without escapes.
                if (!labels.empty()) labels += ',';
                labels += line.substr(at, eq - at) + "=\"" + value + "\"";
                at = i + 1;
                // Steps over the comma to the next label. With no comma the loop condition sees
                // the closing brace and ends.
                if (line[at] == ',') ++at;
            }
            ++at;
        }
        ASSERT_EQ(line[at], ' ') << "no space before the value";
        const std::string valueText = line.substr(at + 1);
        const double value = valueText == "+Inf" ? INFINITY : valueText == "-Inf" ? -INFINITY : std::stod(valueText);
        EXPECT_TRUE(types_.count(Family(name))) << "sample of an unannounced metric";
        EXPECT_TRUE(samples_.emplace(name + "{" + labels + "}", value).second) << "sample written twice";
        // Drops the 7 characters of "_bucket". The list keeps the order of the text, which
        // samples_ loses by sorting its keys, and CheckHistograms needs that order.
        if (name.ends_with("_bucket")) buckets_[name.substr(0, name.size() - 7)].push_back({labels, value});
    }

    // A histogram's samples carry suffixes; the metric they belong to does not.
    std::string Family(const std::string& name) const {
        // The suffix counts just when the rest is an announced histogram, so a counter whose own
        // name ends in _count stays itself. For a name shorter than the suffix the subtraction
        // wraps, substr returns the whole name, and ends_with is false.
        for (const char* suffix : {"_bucket", "_sum", "_count"}) {
            const std::string base = name.substr(0, name.size() - std::string(suffix).size());
            if (name.ends_with(suffix) && Type(base) == "histogram") return base;
        }
        return name;
    }

    // The buckets of each label set (everything but le) in order: cumulative, +Inf last, and
    // +Inf equal to _count; _sum present.
    void CheckHistograms() const {
        for (const auto& [name, buckets] : buckets_) {
            std::map<std::string, std::vector<std::pair<std::string, double>>> bySeries;
            for (const auto& [labels, value] : buckets) {
                // The cut counts on le being the last label. From command="open",le="0.5" it takes
                // command="open" as the series, after dropping the comma, and 0.5 as the bound: le
                // stands at 15 of 23 characters, so 23 - 15 - 5 = 3 are copied.
                const auto le = labels.find("le=\"");
                ASSERT_NE(le, std::string::npos) << name << " bucket without le";
                std::string series = labels.substr(0, le);
                if (series.ends_with(',')) series.pop_back();
                bySeries[series].push_back({labels.substr(le + 4, labels.size() - le - 5), value});
            }
            for (const auto& [series, list] : bySeries) {
                SCOPED_TRACE(name + "{" + series + "}");
                for (std::size_t i = 1; i < list.size(); ++i) {
                    // Bounds must rise strictly, while neighbouring counts may be equal because a
                    // bucket can add nothing to the one before.
                    EXPECT_LT(std::stod(list[i - 1].first), std::stod(list[i].first) == INFINITY ? INFINITY : std::stod(list[i].first));
                    EXPECT_LE(list[i - 1].second, list[i].second) << "buckets not cumulative";
                }
                ASSERT_EQ(list.back().first, "+Inf");
                // Value returns an optional, so a missing _count compares unequal and fails here
                // too.
                EXPECT_EQ(Value(name + "_count", series), list.back().second);
                EXPECT_TRUE(Value(name + "_sum", series).has_value());
            }
        }
    }

    std::set<std::string> help_;
    std::map<std::string, std::string> types_;
    std::map<std::string, double> samples_;
    // Keyed by the metric name without "_bucket"; each entry pairs the full label text, le
    // included, with the count.
    std::map<std::string, std::vector<std::pair<std::string, double>>> buckets_;
};


// True when the server closes a fresh connection without sending a byte (within a minute).
bool ClosedWithoutAnswer(std::uint16_t port) {
    TestConnection connection("127.0.0.1", port);
    // A connection that was never made proves nothing about the limit, so it counts as false.
    if (!connection.connected()) return false;
    return connection.ReadAll().empty();
}

class AdminEndpointE2E : public ::testing::Test {
protected:
    // connect.ini with the [Appserver] lines given, an administration port and `params` (the test
    // database by default) in [Parameter].
    void Start(const std::string& appserverLines, std::vector<std::string> params = {}) {
        // An empty list stands for the test database, so a test that wants another one has to pass
        // its full set of lines.
        if (params.empty()) params = database_.ConnectionParams();
        std::string ini = "[Appserver]\nHTTPPort=" + std::to_string(port_) + "\nAdminPort=" +
                          std::to_string(adminPort_) + "\n" + appserverLines + "\n\n[Parameter]\n";
        for (const auto& line : params) ini += line + "\n";
        server_.WriteConfig(ini);
        // This ASSERT returns from Start alone; the calling test carries on and fails at its next
        // request.
        ASSERT_TRUE(server_.Start()) << server_.Stderr();
    }

    // Parsing is part of the check: a scrape whose text breaks the format fails the test,
    // whichever value the caller wants.
    TMetricsText Scrape() {
        const HttpResult answer = SendTo(adminPort_, "GET", "/metrics");
        EXPECT_EQ(answer.status, 200) << answer.error;
        EXPECT_EQ(answer.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
        return TMetricsText(answer.body);
    }

    // Declared before the server so that it is destroyed after it: members go in reverse order,
    // and the server has the database in use.
    testfb::TTestDatabase database_{{"create table marks (id integer not null primary key)"}};
    TAppserverProcess server_;
    const std::uint16_t port_ = FreePort();
    const std::uint16_t adminPort_ = FreePort();
};

TEST_F(AdminEndpointE2E, LiveAndReadyAnswerGetAndHeadOnlyAndOnlyOnTheAdminPort) {
    Start("");
    struct Case {
        const char* name;
        std::uint16_t port;
        const char* method;
        const char* path;
        int status;
        const char* body;
        std::string requestBody = {};
    };
    // The order matters for the two /ready cases, as the second relies on the first to fill the
    // cache. On the admin port a wrong method gives 405 and an unknown path 404. The POST with
    // 4096 bytes must get its 405 as well, although nobody wants the body.
    const Case cases[] = {
        {"live", adminPort_, "GET", "/live", 200, "ok"},
        {"ready with the database there", adminPort_, "GET", "/ready", 200, "ok"},
        {"ready again, from the cache", adminPort_, "GET", "/ready", 200, "ok"},
        {"unknown path", adminPort_, "GET", "/api/databases", 404, ""},
        {"POST", adminPort_, "POST", "/live", 405, ""},
        {"POST with a body", adminPort_, "POST", "/live", 405, "", std::string(4096, 'x')},
        {"DELETE", adminPort_, "DELETE", "/metrics", 405, ""},
        {"HEAD, as probes send it", adminPort_, "HEAD", "/live", 200, ""},
        {"the clients' port has no /live", port_, "GET", "/live", 405, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult answer = SendTo(c.port, c.method, c.path, {}, c.requestBody);
        EXPECT_EQ(answer.status, c.status) << answer.error << answer.body;
        // Refusals are checked by status alone, since their text may vary. For HEAD the expected
        // body is empty, although GET on the same path answers "ok".
        if (c.status == 200) {
            EXPECT_EQ(answer.body, c.body);
        }
        // HTTP asks for an Allow header with a 405. The clients' port is left out because its list
        // of methods is not the subject here.
        if (c.status == 405 && c.port == adminPort_) {
            EXPECT_EQ(answer.Header("allow"), "GET, HEAD");
        }
    }
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
}

TEST_F(AdminEndpointE2E, ReadyIs503WithFirebirdsMessageWhenTheDatabaseCannotBeAttached) {
    // The parent folder does not exist either, so the file can be neither opened nor created.
    const std::string missing = (server_.Folder() / "no-such-folder" / "missing.fdb").string();
    Start("", {"Database=" + missing, "User_Name=SYSDBA"});

    // The server starts and stays live without its database; just /ready depends on the
    // attachment.
    EXPECT_EQ(SendTo(adminPort_, "GET", "/live").status, 200);
    const HttpResult ready = SendTo(adminPort_, "GET", "/ready");
    EXPECT_EQ(ready.status, 503) << ready.error;
    // Firebird names the file it could not open.
    EXPECT_NE(ready.body.find("missing.fdb"), std::string::npos) << ready.body;
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
}

TEST_F(AdminEndpointE2E, MetricsParseAndCountTheRequestsThatRun) {
    Start("UserName=user\nPassword=" + appserver::ScrambleText("secret"));
    const TestHeaders credentials = {{"Authorization", "Basic dXNlcjpzZWNyZXQ="}};  // user:secret

    {
        // A scrape before any client request: the types must be announced already, although
        // labelled series may have no sample yet.
        const TMetricsText before = Scrape();
        for (const char* name : {"quillon_remote_databases", "quillon_remote_databases_in_transaction",
                                 "quillon_oldest_transaction_age_seconds", "process_start_time_seconds",
                                 "quillon_build_info"})
            EXPECT_EQ(before.Type(name), "gauge") << name;
        for (const char* name : {"quillon_requests_total", "quillon_rows_sent_total", "quillon_response_bytes_total",
                                 "quillon_connections_refused_total", "quillon_auth_failures_total",
                                 "quillon_statements_cancelled_total", "quillon_firebird_errors_total",
                                 "quillon_remote_databases_expired_total"})
            EXPECT_EQ(before.Type(name), "counter") << name;
        EXPECT_EQ(before.Type("quillon_request_duration_seconds"), "histogram");
        EXPECT_EQ(before.ValueOr0("quillon_requests_total", "command=\"new\",status=\"201\""), 0);
        // The value is a Unix time in seconds. The bound rules out an uptime and also a missing
        // sample, which would read as 0.
        EXPECT_GT(before.ValueOr0("process_start_time_seconds"), 1.7e9);
    }

    // Two remote databases, one of them inside a transaction; rows inserted and read.
    const HttpResult created = SendTo(port_, "POST", "/", credentials);
    ASSERT_EQ(created.status, 201) << created.body;
    TestHeaders first = credentials;
    first.emplace_back("remdb-db-id", created.Header("remdb-db-id"));
    // Three accepted inserts give the execute count with status 200 and the three rows that the
    // select sends back.
    for (int id = 1; id <= 3; ++id) {
        const std::string sql = "insert into marks values (" + std::to_string(id) + ")";
        ASSERT_EQ(SendTo(port_, "POST", "/execute", first, client::TRequestBody::Single(sql).Bytes()).status, 200);
    }
    const HttpResult rows =
        SendTo(port_, "POST", "/open", first, client::TRequestBody::Single("select id from marks").Bytes());
    ASSERT_EQ(rows.status, 200) << rows.body;
    const HttpResult second = SendTo(port_, "POST", "/", credentials);
    ASSERT_EQ(second.status, 201);
    TestHeaders inTransaction = credentials;
    inTransaction.emplace_back("remdb-db-id", second.Header("remdb-db-id"));
    // The transaction is left open on purpose. It is what the in-transaction gauge counts and what
    // gives the oldest transaction an age above 0 in the last scrape.
    ASSERT_EQ(SendTo(port_, "POST", "/begin", inTransaction).status, 200);

    // A failing statement, wrong credentials, a statement over its time limit.
    EXPECT_EQ(SendTo(port_, "POST", "/execute", first,
                      client::TRequestBody::Single("insert into marks values (1)").Bytes()).status,
              500);
    EXPECT_EQ(SendTo(port_, "POST", "/", {{"Authorization", "Basic dXNlcjp3cm9uZw=="}}).status, 401);
    // Works on a copy, so the limit of 300 applies to this request and not to later ones that use
    // first. The block would run for 5000 ms, far beyond it.
    TestHeaders limited = first;
    limited.emplace_back("remdb-stmt-timeout", "300");
    const HttpResult cancelled = SendTo(
        port_, "POST", "/execute", limited,
        client::TRequestBody::Single("execute block as declare t0 timestamp; begin t0 = cast('NOW' as timestamp);"
                                     " while (datediff(millisecond from t0 to cast('NOW' as timestamp)) < 5000)"
                                     " do t0 = t0; end")
            .Bytes());
    EXPECT_NE(cancelled.body.find("time limit of 300 ms exceeded"), std::string::npos) << cancelled.body;

    // A route the module serves itself, and a path that names no route.
    EXPECT_EQ(SendTo(port_, "POST", "/keepalive", first).status, 400);
    EXPECT_EQ(SendTo(port_, "POST", "/nosuch", first).status, 404);

    // Execute ran five times: three inserts with 200, then the duplicate key and the timeout with
    // 500. The duration count takes in all five. The timeout shows under cancelled statements and
    // not as a Firebird error, so that counter stays at 1.
    const TMetricsText after = Scrape();
    EXPECT_EQ(after.ValueOr0("quillon_requests_total", "command=\"keepalive\",status=\"400\""), 1);
    EXPECT_EQ(after.ValueOr0("quillon_requests_total", "command=\"other\",status=\"404\""), 1);
    EXPECT_EQ(after.ValueOr0("quillon_requests_total", "command=\"new\",status=\"201\""), 2);
    EXPECT_EQ(after.ValueOr0("quillon_requests_total", "command=\"execute\",status=\"200\""), 3);
    EXPECT_EQ(after.ValueOr0("quillon_requests_total", "command=\"execute\",status=\"500\""), 2);
    EXPECT_EQ(after.ValueOr0("quillon_requests_total", "command=\"open\",status=\"200\""), 1);
    EXPECT_EQ(after.ValueOr0("quillon_requests_total", "command=\"begin\",status=\"200\""), 1);
    EXPECT_EQ(after.ValueOr0("quillon_request_duration_seconds_count", "command=\"execute\""), 5);
    EXPECT_EQ(after.ValueOr0("quillon_rows_sent_total"), 3);
    EXPECT_EQ(after.ValueOr0("quillon_auth_failures_total"), 1);
    EXPECT_EQ(after.ValueOr0("quillon_connections_refused_total"), 0);
    EXPECT_EQ(after.ValueOr0("quillon_statements_cancelled_total", "reason=\"timeout\""), 1);
    EXPECT_EQ(after.ValueOr0("quillon_firebird_errors_total"), 1);
    EXPECT_EQ(after.ValueOr0("quillon_remote_databases"), 2);
    EXPECT_EQ(after.ValueOr0("quillon_remote_databases_in_transaction"), 1);
    EXPECT_GT(after.ValueOr0("quillon_oldest_transaction_age_seconds"), 0);
    // The open answer is one of several, so the total must exceed its body alone.
    EXPECT_GT(after.ValueOr0("quillon_response_bytes_total"), static_cast<double>(rows.body.size()));
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
}

// On a server of its own: connections of earlier requests may still count against the limit for
// a moment after their answers.
TEST_F(AdminEndpointE2E, AConnectionOverTheLimitIsCountedAndTheAdminPortStillAnswers) {
    Start("MaxConnections=2");
    {
        // Both connections stay idle and still use up the limit of 2. The inner block closes them
        // before the server is stopped.
        TestConnection one("127.0.0.1", port_);
        TestConnection two("127.0.0.1", port_);
        ASSERT_TRUE(one.connected() && two.connected());
        EXPECT_TRUE(ClosedWithoutAnswer(port_));
        EXPECT_EQ(SendTo(adminPort_, "GET", "/live").status, 200);
        // Exactly 1: the requests to the admin port neither use up the clients' limit nor count as
        // refused.
        EXPECT_EQ(Scrape().ValueOr0("quillon_connections_refused_total"), 1);
    }
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
}

TEST_F(AdminEndpointE2E, AnExpiredRemoteDatabaseIsCountedAndLeavesTheGauge) {
    Start("");
    const HttpResult created = SendTo(port_, "POST", "/", {{"remdb-db-timeout", "1000"}});
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(Scrape().ValueOr0("quillon_remote_databases"), 1);

    // The idle timer runs on its own time; wait for it at most a minute.
    double expired = 0;
    // 600 rounds of 100 ms make the minute; the loop ends at the first scrape that shows an
    // expiry.
    for (int attempt = 0; attempt < 600 && expired == 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        expired = Scrape().ValueOr0("quillon_remote_databases_expired_total");
    }
    EXPECT_EQ(expired, 1);
    // The gauge is read after the counter has moved, so the database must be gone by the time its
    // expiry is counted.
    EXPECT_EQ(Scrape().ValueOr0("quillon_remote_databases"), 0);
    EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
}

}  // namespace
}  // namespace quillon::testing
