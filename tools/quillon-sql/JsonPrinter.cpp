/*
 * Writes each row as a JSON object on its own line. Begin prepares the member names once, and Row
 * pairs them by position with the values, so Begin has to come first with the same fields.
 */
#include "JsonPrinter.h"

#include "text/JsonText.h"

namespace quillon::sqlshell {

namespace {

std::string Quoted(std::string_view text) {
    std::string json;
    text::AppendJsonString(json, text);
    return json;
}

// Infinities and NaN have no JSON number.
bool IsJsonNumber(std::string_view text) {
    // Checks the characters, not the grammar: `1e+20` passes, while the letters of `inf` or `nan`
    // fail and the value becomes a string.
    return !text.empty() && text.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
}

}  // namespace

void TJsonPrinter::Begin(const std::vector<client::TFieldDesc>& fields) {
    keys_.clear();
    for (const auto& field : fields) keys_.push_back(Quoted(field.Name) + ":");
}

void TJsonPrinter::Row(const client::TResultSet& rows) {
    using TKind = client::TValue::TKind;
    out_ << '{';
    for (std::size_t i = 0; i < rows.Size(); ++i) {
        if (i > 0) out_ << ',';
        out_ << keys_[i];
        const client::TValue value = rows.Value(i);
        const TKind kind = value.Kind();
        if (kind == TKind::Null) {
            out_ << "null";
            continue;
        }
        const std::string text = ShownText(value);
        // These texts go out unquoted, so ShownText has to give valid JSON for them.
        const bool number = kind == TKind::Integer || kind == TKind::Decimal || kind == TKind::Boolean ||
                            (kind == TKind::Float && IsJsonNumber(text));
        out_ << (number ? text : Quoted(text));
    }
    out_ << "}\n";
}

}  // namespace quillon::sqlshell
