#pragma once
// RFC 4180: a header line with the field names, then one line per row, CRLF line ends. A field
// is quoted when it holds a comma, a quote, CR or LF, or is an empty text (so that it differs from
// NULL, which is an empty unquoted field); quotes inside are doubled.

#include <ostream>

#include "ResultPrinter.h"

namespace quillon::sqlshell {

class TCsvPrinter final : public TResultPrinter {
public:
    explicit TCsvPrinter(std::ostream& out) : out_(out) {}
    void Begin(const std::vector<client::TFieldDesc>& fields) override;
    void Row(const client::TResultSet& rows) override;
    void End(std::size_t) override { out_.flush(); }

private:
    void Field(std::string_view text, bool null);

    std::ostream& out_;
};

}  // namespace quillon::sqlshell
