#pragma once
// THeaderCollection: the header fields of a request or a response, in arrival order. Names compare
// ignoring ASCII case; names and values are stored without leading and trailing blanks and control
// characters, so the request, the response and the compression stage all read them the same way.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::http {

// Strips leading and trailing blanks and control characters, as header fields are stored.
std::string TrimHeaderValue(std::string_view s);

class THeaderCollection {
public:
    using TField = std::pair<std::string, std::string>;
    using const_iterator = std::vector<TField>::const_iterator;

    THeaderCollection() = default;
    THeaderCollection(std::initializer_list<TField> fields);

    // Every value of the name joined by "," in arrival order; "" when absent.
    std::string Value(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Appends a field; earlier fields of the same name stay.
    void Add(std::string_view name, std::string_view value);
    // Replaces every earlier field of that name.
    void Set(std::string_view name, std::string_view value);
    void Remove(std::string_view name);
    void Clear() noexcept { fields_.clear(); }

    bool Empty() const noexcept { return fields_.empty(); }
    std::size_t Size() const noexcept { return fields_.size(); }
    const TField& operator[](std::size_t index) const noexcept { return fields_[index]; }
    const_iterator begin() const noexcept { return fields_.begin(); }
    const_iterator end() const noexcept { return fields_.end(); }

private:
    std::vector<TField> fields_;
};

}  // namespace quillon::http
