/*
 * Edits and searches the lines by linear scan. Value and SetValue both locate their line through
 * IndexOfName, so they agree on which duplicate counts.
 */
#include "firebird/SQLStringList.h"

#include "firebird/SQLText.h"

namespace quillon::dbaccess {

void TStringList::Append(const TStringList& other) { Append(other.lines_); }

void TStringList::Append(const std::vector<std::string>& lines) {
    lines_.insert(lines_.end(), lines.begin(), lines.end());
}

int TStringList::IndexOfName(std::string_view name) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        std::string_view line = lines_[i];
        auto eq = line.find('=');
        // A line without '=' has no name and is skipped. The name ends at the first '=', so
        // "a=b=c" has name "a" and value "b=c".
        if (eq != std::string_view::npos && SameTextAscii(line.substr(0, eq), name))
            return static_cast<int>(i);
    }
    return -1;
}

std::string TStringList::Value(std::string_view name) const {
    int i = IndexOfName(name);
    if (i < 0) return {};
    const std::string& line = lines_[static_cast<std::size_t>(i)];
    return line.substr(line.find('=') + 1);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
    int i = IndexOfName(name);
    if (value.empty()) {
        // Only the first match goes; a later line with the same name then becomes the one Value
        // finds.
        if (i >= 0) lines_.erase(lines_.begin() + i);
        return;
    }
    std::string line = std::string(name) + "=" + std::string(value);
    if (i >= 0)
        lines_[static_cast<std::size_t>(i)] = std::move(line);
    else
        lines_.push_back(std::move(line));
}

}  // namespace quillon::dbaccess
