#pragma once
// An aligned table:
//
//      id | name          | since
//     ----+---------------+------------
//       1 | Anna Berger   | 2019-03-01
//       3 | Zoë Lindqvist | NULL
//     (2 rows)
//
// Numbers are right-aligned, everything else left-aligned; widths count terminal columns, not
// bytes. NULL is written as NULL; line breaks and tabs inside a value as \n, \r and \t, so every
// row stays one line. The widths come from the first 1000 rows, which are held until they are
// complete (or the result ends); later rows print at once and widen only their own line where a
// value is longer.

#include <ostream>
#include <string>
#include <vector>

#include "ResultPrinter.h"

namespace quillon::sqlshell {

class TTablePrinter final : public TResultPrinter {
public:
    static constexpr std::size_t kPageRows = 1000;

    explicit TTablePrinter(std::ostream& out) : out_(out) {}
    void Begin(const std::vector<client::TFieldDesc>& fields) override;
    void Row(const client::TResultSet& rows) override;
    void End(std::size_t rowCount) override;

private:
    struct TCell {
        std::string Text;
        std::size_t Width;
    };
    using TLine = std::vector<TCell>;

    void PrintHead();
    void PrintLine(const TLine& line);

    std::ostream& out_;
    std::vector<std::string> names_;
    std::vector<bool> rightAligned_;
    std::vector<std::size_t> widths_;
    std::vector<TLine> page_;
    bool headPrinted_ = false;
};

}  // namespace quillon::sqlshell
