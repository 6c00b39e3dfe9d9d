#include "ResultPrinter.h"

#include "CsvPrinter.h"
#include "JsonPrinter.h"
#include "TablePrinter.h"

namespace quillon::sqlshell {

std::optional<TOutputFormat> ParseOutputFormat(std::string_view name) {
    if (name == "table") return TOutputFormat::Table;
    if (name == "csv") return TOutputFormat::Csv;
    if (name == "json") return TOutputFormat::Json;
    return std::nullopt;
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
