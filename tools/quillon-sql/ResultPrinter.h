#pragma once
// How the rows of a query reach stdout. A printer gets the field descriptions, then each row as
// it arrives, then the end; it holds at most a bounded number of rows (the table printer's
// first page, for the column widths), so results of any length print in constant memory.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/ResultSet.h"

namespace quillon::sqlshell {

enum class TOutputFormat { Table, Csv, Json };

std::optional<TOutputFormat> ParseOutputFormat(std::string_view name);

class TResultPrinter {
public:
    virtual ~TResultPrinter() = default;
    virtual void Begin(const std::vector<client::TFieldDesc>& fields) = 0;
    virtual void Row(const client::TResultSet& rows) = 0;
    // Also called when the rows end with an error, so what arrived is printed.
    virtual void End(std::size_t rowCount) = 0;
};

std::unique_ptr<TResultPrinter> MakePrinter(TOutputFormat format, std::ostream& out);

// The text of a value as the printers show it. A value that has none (a date the server sent out
// of range) shows as its error in angle brackets, "<invalid date (day number 0)>", and the
// result goes on.
std::string ShownText(const client::TValue& value);

}  // namespace quillon::sqlshell
