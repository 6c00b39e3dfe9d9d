#pragma once
// TStringList: an ordered list of "name=value" lines, as the connection component keeps its
// parameters. Names compare ignoring ASCII case; the first line with a name is the one that counts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::dbaccess {

class TStringList {
public:
    std::size_t Count() const noexcept { return lines_.size(); }
    const std::string& operator[](std::size_t index) const { return lines_.at(index); }
    const std::vector<std::string>& Lines() const noexcept { return lines_; }

    void Clear() noexcept { lines_.clear(); }
    void Add(std::string line) { lines_.push_back(std::move(line)); }
    // Appends every line of `other`, in order.
    void Append(const TStringList& other);
    void Append(const std::vector<std::string>& lines);

    // Value of the first line named `name`; "" when there is none.
    std::string Value(std::string_view name) const;
    // Replaces the value of the line named `name` in place, appends "name=value" when there is no
    // such line, and removes the line when `value` is empty.
    void SetValue(std::string_view name, std::string_view value);
    // Index of the line named `name`, or -1.
    int IndexOfName(std::string_view name) const;

private:
    std::vector<std::string> lines_;
};

}  // namespace quillon::dbaccess
