/*
 * Maps a format name to a printer and turns values into text, so that a value that cannot be
 * converted shows up in the row instead of ending the result.
 */
#include "ResultPrinter.h"

#include "CsvPrinter.h"
#include "JsonPrinter.h"
#include "TablePrinter.h"
#include "client/CodecError.h"

namespace quillon::sqlshell {

// The match is exact: "CSV" or an empty name gives nullopt, which the callers report as an error.
std::optional<TOutputFormat> ParseOutputFormat(std::string_view name) {
    if (name == "table") return TOutputFormat::Table;
    if (name == "csv") return TOutputFormat::Csv;
    if (name == "json") return TOutputFormat::Json;
    return std::nullopt;
}

std::string ShownText(const client::TValue& value) {
    try {
        return value.Text();
    } catch (const client::EInvalidValueError& e) {
        return "<" + std::string(e.what()) + ">";
    }
}

std::unique_ptr<TResultPrinter> MakePrinter(TOutputFormat format, std::ostream& out) {
    switch (format) {
        case TOutputFormat::Csv: return std::make_unique<TCsvPrinter>(out);
        case TOutputFormat::Json: return std::make_unique<TJsonPrinter>(out);
        case TOutputFormat::Table: break;
    }
    return std::make_unique<TTablePrinter>(out);
}

}  // namespace quillon::sqlshell
