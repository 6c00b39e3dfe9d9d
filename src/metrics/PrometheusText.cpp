/*
 * Builds the exposition text by appending to one string. Metric writes the header lines, and the
 * sample methods follow with one line per value, so a caller has to call Metric before the samples
 * of that name. SampleStart writes the part before the value, and its callers add the value and
 * the line feed.
 */
#include "metrics/PrometheusText.h"

#include <charconv>
#include <cmath>

namespace quillon::metrics {

namespace {

// Backslash and line feed are escaped everywhere; the double quote only inside label values.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && quote)
            out += "\\\"";
        else
            out += c;
    }
}

}  // namespace

std::string FormatValue(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void TPrometheusText::Metric(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    AppendEscaped(text_, help, false);
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
}

// Leaves the line ready for its value, ending in a space. A label command="x" with the extra label
// le="0.005" gives name{command="x",le="0.005"}; with no labels the braces are left out.
void TPrometheusText::SampleStart(std::string_view name, const TLabels& labels, std::string_view extraName,
                                  std::string_view extraValue) {
    text_ += name;
    if (labels.empty() && extraName.empty()) {
        text_ += ' ';
        return;
    }
    // The first label opens the brace and later ones follow a comma, as the lambda changes the
    // separator after its first use.
    char separator = '{';
    const auto label = [&](std::string_view labelName, std::string_view value) {
        text_ += separator;
        text_ += labelName;
        text_ += "=\"";
        AppendEscaped(text_, value, true);
        text_ += '"';
        separator = ',';
    };
    for (const auto& [labelName, value] : labels) label(labelName, value);
    if (!extraName.empty()) label(extraName, extraValue);
    text_ += "} ";
}

void TPrometheusText::Sample(std::string_view name, const TLabels& labels, std::uint64_t value) {
    SampleStart(name, labels);
    text_ += std::to_string(value);
    text_ += '\n';
}

void TPrometheusText::Sample(std::string_view name, const TLabels& labels, double value) {
    SampleStart(name, labels);
    text_ += FormatValue(value);
    text_ += '\n';
}

void TPrometheusText::Histogram(std::string_view name, const TLabels& labels, const THistogramSnapshot& snapshot) {
    const std::string bucket = std::string(name) + "_bucket";
    for (std::size_t i = 0; i < snapshot.kBounds.size(); ++i) {
        // The snapshot's counts are already cumulative, so they are written as they are.
        SampleStart(bucket, labels, "le", FormatValue(snapshot.kBounds[i]));
        text_ += std::to_string(snapshot.Cumulative[i]);
        text_ += '\n';
    }
    // Observations above the last bound, 10 s, show up only from here on.
    SampleStart(bucket, labels, "le", "+Inf");
    text_ += std::to_string(snapshot.Count);
    text_ += '\n';
    Sample(std::string(name) + "_sum", labels, snapshot.SumSeconds);
    // The same number as the +Inf bucket, since both come from one snapshot.
    Sample(std::string(name) + "_count", labels, snapshot.Count);
}

}  // namespace quillon::metrics
