#pragma once
// JSON lines: one object per row, members named after the fields in field order. Integers and
// decimals are JSON numbers written digit for digit, finite floating-point numbers in their
// shortest exact form, booleans and NULL as true, false and null; everything else is a string.

#include <ostream>

#include "ResultPrinter.h"

namespace quillon::sqlshell {

class TJsonPrinter final : public TResultPrinter {
public:
    explicit TJsonPrinter(std::ostream& out) : out_(out) {}
    void Begin(const std::vector<client::TFieldDesc>& fields) override;
    void Row(const client::TResultSet& rows) override;
    void End(std::size_t) override { out_.flush(); }

private:
    std::ostream& out_;
    std::vector<std::string> keys_;  // the quoted member names
};

}  // namespace quillon::sqlshell
