/*
 * Prints rows as an aligned table while holding back just the first page. Begin resets the state,
 * Row collects cells and widens the columns until the page is full, and PrintHead then writes the
 * heading and the held rows. Later rows go straight to PrintLine with the widths fixed by then.
 * End prints the heading if a short result has not reached it.
 */
#include "TablePrinter.h"

#include <algorithm>

#include "DisplayWidth.h"

namespace quillon::sqlshell {

namespace {

std::string OneLine(const std::string& text) {
    if (text.find_first_of("\n\r\t") == std::string::npos) return text;
    std::string line;
    for (char c : text) {
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else if (c == '\t') line += "\\t";
        else line += c;
    }
    return line;
}

}  // namespace

void TTablePrinter::Begin(const std::vector<client::TFieldDesc>& fields) {
    names_.clear();
    rightAligned_.clear();
    widths_.clear();
    page_.clear();
    headPrinted_ = false;
    for (const auto& field : fields) {
        names_.push_back(field.Name);
        widths_.push_back(DisplayWidth(field.Name));
        rightAligned_.push_back(false);
    }
}

void TTablePrinter::Row(const client::TResultSet& rows) {
    using TKind = client::TValue::TKind;
    TLine line;
    for (std::size_t i = 0; i < rows.Size(); ++i) {
        const client::TValue value = rows.Value(i);
        const TKind kind = value.Kind();
        std::string text = kind == TKind::Null ? "NULL" : OneLine(ShownText(value));
        // Alignment follows the values seen, not the field description; a NULL leaves it as it is.
        if (kind == TKind::Integer || kind == TKind::Decimal || kind == TKind::Float) rightAligned_[i] = true;
        const std::size_t width = DisplayWidth(text);
        line.push_back({std::move(text), width});
    }
    if (headPrinted_) {
        PrintLine(line);
        return;
    }
    for (std::size_t i = 0; i < line.size(); ++i) widths_[i] = std::max(widths_[i], line[i].Width);
    page_.push_back(std::move(line));
    if (page_.size() == kPageRows) PrintHead();
}

void TTablePrinter::PrintHead() {
    headPrinted_ = true;
    TLine head;
    for (const auto& name : names_) head.push_back({name, DisplayWidth(name)});
    // PrintLine reads rightAligned_, so the flags are cleared while the names print left-aligned
    // and put back before the held rows.
    const auto aligned = rightAligned_;
    rightAligned_.assign(names_.size(), false);
    PrintLine(head);
    rightAligned_ = aligned;
    // The extra 2 covers the blank on either side of a cell: widths 2 and 4 give "----+------".
    for (std::size_t i = 0; i < widths_.size(); ++i) out_ << (i > 0 ? "+" : "") << std::string(widths_[i] + 2, '-');
    out_ << '\n';
    for (const auto& line : page_) PrintLine(line);
    page_.clear();
    page_.shrink_to_fit();
}

void TTablePrinter::PrintLine(const TLine& line) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i > 0) text += '|';
        // The min keeps the unsigned difference from wrapping: a cell of width 8 in a column of 5
        // gets no padding instead of a huge one.
        const std::string pad(widths_[i] - std::min(widths_[i], line[i].Width), ' ');
        text += ' ';
        text += rightAligned_[i] ? pad + line[i].Text : line[i].Text + pad;
        text += ' ';
    }
    // Trailing blanks of the last column carry nothing.
    text.erase(text.find_last_not_of(' ') + 1);
    out_ << text << '\n';
}

void TTablePrinter::End(std::size_t rowCount) {
    // A result without rows still gets its heading, followed by "(0 rows)".
    if (!headPrinted_) PrintHead();
    out_ << "(" << rowCount << (rowCount == 1 ? " row)" : " rows)") << '\n';
    out_.flush();
}

}  // namespace quillon::sqlshell
