// The Prometheus text the metrics library writes (escaping, number forms, histogram lines), the
// bucket arithmetic of histograms, and labelled series found and counted from many threads.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "metrics/Histogram.h"
#include "metrics/LabeledFamily.h"
#include "metrics/PrometheusText.h"
#include "metrics/ServerMetrics.h"

namespace quillon::metrics {
namespace {

using namespace std::chrono_literals;

TEST(PrometheusText, WritesMetricsAndSamplesAsTheFormatAsks) {
    struct Case {
        const char* name;
        // Generic lambdas fit here because std::function fixes their parameter to
        // TPrometheusText&.
        std::function<void(TPrometheusText&)> write;
        const char* text;
    };
    // The texts are escaped once for C++ and once for Prometheus. In the second case the source
    // "a\\b\nc" is a, one backslash, b, a line feed and c; the output must hold two backslashes
    // and then a backslash with the letter n, so that the help stays on one line. Quotes are
    // escaped in label values only.
    const Case cases[] = {
        {"help and type", [](auto& out) { out.Metric("m_total", "counter", "Things done."); },
         "# HELP m_total Things done.\n# TYPE m_total counter\n"},
        {"help escapes backslash and line feed, not quotes",
         [](auto& out) { out.Metric("m", "gauge", "a\\b\nc \"d\""); },
         "# HELP m a\\\\b\\nc \"d\"\n# TYPE m gauge\n"},
        {"no labels", [](auto& out) { out.Sample("m", {}, std::uint64_t{42}); }, "m 42\n"},
        {"largest counter",
         [](auto& out) { out.Sample("m", {}, std::numeric_limits<std::uint64_t>::max()); },
         "m 18446744073709551615\n"},
        {"labels in order", [](auto& out) { out.Sample("m", {{"a", "x"}, {"b", "y"}}, std::uint64_t{1}); },
         "m{a=\"x\",b=\"y\"} 1\n"},
        {"label value escapes", [](auto& out) { out.Sample("m", {{"a", "q\"b\\n\nz"}}, std::uint64_t{1}); },
         "m{a=\"q\\\"b\\\\n\\nz\"} 1\n"},
        {"empty label value", [](auto& out) { out.Sample("m", {{"a", ""}}, std::uint64_t{0}); }, "m{a=\"\"} 0\n"},
        {"fraction", [](auto& out) { out.Sample("m", {}, 0.25); }, "m 0.25\n"},
        {"large float round-trips", [](auto& out) { out.Sample("m", {}, 1765950000.123); }, "m 1765950000.123\n"},
        {"zero float", [](auto& out) { out.Sample("m", {}, 0.0); }, "m 0\n"},
        {"infinities and NaN",
         [](auto& out) {
             // The format has its own spellings, +Inf, -Inf and NaN, which differ from the inf and
             // nan that C++ streams usually print.
             out.Sample("a", {}, std::numeric_limits<double>::infinity());
             out.Sample("b", {}, -std::numeric_limits<double>::infinity());
             out.Sample("c", {}, std::numeric_limits<double>::quiet_NaN());
         },
         "a +Inf\nb -Inf\nc NaN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text grows with each call, as the three samples of the last case show, so every case
        // needs a new one.
        TPrometheusText out;
        c.write(out);
        EXPECT_EQ(out.Text(), c.text);
    }
}

TEST(PrometheusText, HistogramLinesAreCumulativeWithInfSumAndCount) {
    THistogram histogram;
    // Bounds are inclusive and each line counts all durations up to its bound: 1 ms and 5 ms give
    // 2 at 0.005, 7 ms makes it 3 at 0.01, 300 ms makes it 4 at 0.5 and 2000 ms makes it 5 at 2.5.
    // The 11000 ms exceed the last bound and appear only under +Inf. The sum is 13313 ms, written
    // as 13.313 seconds.
    for (std::chrono::nanoseconds duration : {1ms, 5ms, 7ms, 300ms, 2000ms, 11000ms}) histogram.Observe(duration);
    TPrometheusText out;
    out.Histogram("d", {{"command", "open"}}, histogram.Snapshot());
    EXPECT_EQ(out.Text(),
              "d_bucket{command=\"open\",le=\"0.005\"} 2\n"
              "d_bucket{command=\"open\",le=\"0.01\"} 3\n"
              "d_bucket{command=\"open\",le=\"0.025\"} 3\n"
              "d_bucket{command=\"open\",le=\"0.05\"} 3\n"
              "d_bucket{command=\"open\",le=\"0.1\"} 3\n"
              "d_bucket{command=\"open\",le=\"0.25\"} 3\n"
              "d_bucket{command=\"open\",le=\"0.5\"} 4\n"
              "d_bucket{command=\"open\",le=\"1\"} 4\n"
              "d_bucket{command=\"open\",le=\"2.5\"} 5\n"
              "d_bucket{command=\"open\",le=\"5\"} 5\n"
              "d_bucket{command=\"open\",le=\"10\"} 5\n"
              "d_bucket{command=\"open\",le=\"+Inf\"} 6\n"
              "d_sum{command=\"open\"} 13.313\n"
              "d_count{command=\"open\"} 6\n");
}

// The observation still counts and falls into the lowest bucket, but adds nothing to the sum,
// which therefore does not go down.
TEST(Histogram, ANegativeDurationCountsAsZero) {
    THistogram histogram;
    histogram.Observe(-5ms);
    const auto snapshot = histogram.Snapshot();
    EXPECT_EQ(snapshot.Cumulative[0], 1u);
    EXPECT_EQ(snapshot.Count, 1u);
    EXPECT_EQ(snapshot.SumSeconds, 0.0);
}

TEST(LabeledFamily, ThreadsCountingTheSameLabelsShareOneSeries) {
    TLabeledFamily<TCounter, 2> family;
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    const std::vector<std::string> commands = {"new", "execute", "open", "commit"};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string status = std::to_string(200 + i % 3);
                // Find gives a null pointer when the table is full, so using its result unchecked
                // relies on the 12 series of this test fitting in. All threads start with the same
                // labels, which makes them compete to create each series.
                family.Find({commands[static_cast<std::size_t>(i) % commands.size()], status})->Add();
            }
        });
    }
    // Joining first makes every increment visible to the reads below.
    for (auto& thread : threads) thread.join();

    std::map<std::string, std::uint64_t> seen;
    family.ForEach([&](const auto& values, const TCounter& counter) {
        // The insertion fails if the key is already there, which would mean that two threads had
        // each created a series for the same labels.
        EXPECT_TRUE(seen.emplace(values[0] + "/" + values[1], counter.Value()).second) << "duplicate series";
    });
    EXPECT_EQ(seen.size(), 12u);  // 4 commands x 3 statuses: i % 4 and i % 3 meet in every pair
    std::uint64_t total = 0;
    for (const auto& [key, value] : seen) total += value;
    // 8 threads with 2000 rounds make 16000; a lower total would mean lost increments.
    EXPECT_EQ(total, std::uint64_t{kThreads} * kRounds);
}

TEST(LabeledFamily, AFullTableFindsNothingNewButKeepsItsSeries) {
    TLabeledFamily<TCounter, 1> family;
    // Fills the table with the labels "0", "1" and so on up to the capacity, so "7" below is an
    // old series and must still be found.
    for (std::size_t i = 0; i < family.kCapacity; ++i) ASSERT_NE(family.Find({std::to_string(i)}), nullptr);
    EXPECT_EQ(family.Find({"one too many"}), nullptr);
    EXPECT_NE(family.Find({"7"}), nullptr);
}

TEST(ServerMetrics, RendersEveryMetricWithItsTypeAndTheCountedSeries) {
    TServerMetrics metrics;
    metrics.RequestDone("execute", 200, 3ms);
    metrics.RequestDone("execute", 200, 20ms);
    // The status splits the request counter into 2 and 1, but the duration histogram is labelled
    // by command only and counts all 3. Of these, 3 ms and 1 ms lie within the 0.005 bucket and 20
    // ms does not.
    metrics.RequestDone("execute", 500, 1ms);
    metrics.StatementCancelled("timeout");
    metrics.RowsSent.Add(7);
    const std::string text = metrics.Render({3, 1, 2.5});

    // Only fragments are compared, because the version and the process start time differ between
    // builds and runs. The refused connections were never counted and must still appear, with 0.
    for (const char* expected : {
             "# TYPE quillon_remote_databases gauge\nquillon_remote_databases 3\n",
             "quillon_remote_databases_in_transaction 1\n",
             "quillon_oldest_transaction_age_seconds 2.5\n",
             "# TYPE quillon_requests_total counter\n",
             "quillon_requests_total{command=\"execute\",status=\"200\"} 2\n",
             "quillon_requests_total{command=\"execute\",status=\"500\"} 1\n",
             "# TYPE quillon_request_duration_seconds histogram\n",
             "quillon_request_duration_seconds_bucket{command=\"execute\",le=\"0.005\"} 2\n",
             "quillon_request_duration_seconds_count{command=\"execute\"} 3\n",
             "quillon_statements_cancelled_total{reason=\"timeout\"} 1\n",
             "quillon_rows_sent_total 7\n",
             "quillon_connections_refused_total 0\n",
             "# TYPE quillon_build_info gauge\nquillon_build_info{version=\"",
             "# TYPE process_start_time_seconds gauge\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
    }
}

}  // namespace
}  // namespace quillon::metrics
