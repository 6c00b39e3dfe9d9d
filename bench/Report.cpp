// quillon-bench-report <results file>: the table of a benchmark run, as Markdown on stdout.
//
// The runner writes two kinds of lines, fields separated by ";":
//   R;<scenario>;<variant>;<unit>;<value>            one measurement (one round of one variant)
//   T;<scenario>;<variant>;<baseline>;<rule>;<limit>  a target: rule "ratio>=" or "ratio<=" compares
//        the variant's median with the baseline's median; "value<=" compares the median itself
// Every variant is listed with median, min–max and its ratio to the scenario's baseline.

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An entry is created only by an R line, which adds its value at once, so Values is not empty by
// the time the table is built.
struct TSeries {
    std::string Unit;
    std::vector<double> Values;
};

struct TTarget {
    std::string Baseline;
    std::string Rule;
    // Bounds the ratio for the ratio rules, but the median itself, in the series' own unit, for
    // "value<=".
    double Limit = 0;
};

using TKey = std::pair<std::string, std::string>;  // scenario, variant

// An empty last field is not returned: "a;b;" gives two fields and an empty line gives none, so
// callers must check the count before indexing.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ';')) fields.push_back(field);
    return fields;
}

// Needs at least one value. It sorts its own copy, so the caller's order stays: 4, 1, 3 gives 3,
// and 1, 2, 3, 10 gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// From 1000 up, no decimals are kept (12345.6 becomes 12346); below that, three significant digits
// (12.345 becomes 12.3).
std::string Number(double v) {
    std::ostringstream out;
    if (v >= 1000)
        out << std::fixed << std::setprecision(0) << v;
    else
        out << std::setprecision(3) << v;
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quillon-bench-report <results file>\n";
        return 2;
    }
    std::ifstream file(argv[1]);
    if (!file) {
        std::cerr << "quillon-bench-report: cannot read " << argv[1] << "\n";
        return 1;
    }
    // The map sorts by key, so this list keeps the variants in the order of their first
    // measurement for the table.
    std::vector<TKey> order;
    std::map<TKey, TSeries> series;
    std::map<TKey, TTarget> targets;
    std::string line;
    while (std::getline(file, line)) {
        const auto f = Split(line);
        if (f.size() == 5 && f[0] == "R") {
            const TKey key{f[1], f[2]};
            if (!series.count(key)) order.push_back(key);
            series[key].Unit = f[3];
            series[key].Values.push_back(std::stod(f[4]));
        } else if (f.size() == 6 && f[0] == "T") {
            // A later target for the same variant replaces the earlier one. Targets are judged
            // only after the whole file is read, so T lines may stand before or after their
            // measurements.
            targets[{f[1], f[2]}] = TTarget{f[3], f[4], std::stod(f[5])};
        }
    }

    std::cout << "| Scenario | Variant | Unit | Median | Min–max | n | Ratio | Target | Met |\n"
                 "|---|---|---|---:|---:|---:|---:|---|---|\n";
    for (const TKey& key : order) {
        const TSeries& s = series[key];
        const double median = Median(s.Values);
        const auto [lo, hi] = std::minmax_element(s.Values.begin(), s.Values.end());
        std::string ratioText = "", targetText = "", met = "";
        const auto target = targets.find(key);
        if (target != targets.end()) {
            const TTarget& t = target->second;
            if (t.Rule == "value<=") {
                targetText = "≤ " + Number(t.Limit) + " " + s.Unit;
                met = median <= t.Limit ? "yes" : "**no**";
            } else {
                // Looked up with find, since operator[] would add an empty series that Median
                // cannot take. With medians 120 and 80 the ratio is 1.5, which meets "ratio>="
                // with limit 1.2.
                const auto base = series.find({key.first, t.Baseline});
                if (base != series.end()) {
                    const double ratio = median / Median(base->second.Values);
                    ratioText = Number(ratio);
                    const bool ok = t.Rule == "ratio>=" ? ratio >= t.Limit : ratio <= t.Limit;
                    met = ok ? "yes" : "**no**";
                } else {
                    met = "baseline not run";
                }
                targetText = (t.Rule == "ratio>=" ? "≥ " : "≤ ") + Number(t.Limit) + " × " + t.Baseline;
            }
        }
        std::cout << "| " << key.first << " | " << key.second << " | " << s.Unit << " | " << Number(median) << " | "
                  << Number(*lo) << "–" << Number(*hi) << " | " << s.Values.size() << " | " << ratioText << " | "
                  << targetText << " | " << met << " |\n";
    }
    // A missed target shows only in the table; the exit status stays 0.
    return 0;
}
