/*
 * Writes a result as comma-separated text. The header and the rows both pass their texts through
 * one method that decides on quoting, while the callers place the separators.
 */
#include "CsvPrinter.h"

namespace quillon::sqlshell {

void TCsvPrinter::Field(std::string_view text, bool null) {
    // The caller's commas still mark the place: 1, NULL, 2 gives `1,,2`.
    if (null) return;
    if (!text.empty() && text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out_ << text;
        return;
    }
    out_ << '"';
    // `a"b` comes out as `"a""b"`.
    for (char c : text) {
        if (c == '"') out_ << '"';
        out_ << c;
    }
    out_ << '"';
}

void TCsvPrinter::Begin(const std::vector<client::TFieldDesc>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out_ << ',';
        Field(fields[i].Name, false);
    }
    out_ << "\r\n";
}

void TCsvPrinter::Row(const client::TResultSet& rows) {
    for (std::size_t i = 0; i < rows.Size(); ++i) {
        if (i > 0) out_ << ',';
        const client::TValue value = rows.Value(i);
        Field(ShownText(value), value.IsNull());
    }
    out_ << "\r\n";
}

}  // namespace quillon::sqlshell
