/*
 * Keeps header fields in a plain list that is searched from front to back, so a name may occur
 * several times and order is preserved. Trimming happens once, when a field is added; lookups then
 * compare the stored names ignoring case.
 */
#include "http/HeaderCollection.h"

#include <algorithm>

#include "common/Ascii.h"

namespace quillon::http {

namespace {

bool IsBlankOrControl(char c) noexcept {
    // Where char is signed, bytes from 0x80 up would be negative and pass as blanks without this
    // cast.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}

}  // namespace

std::string TrimHeaderValue(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
    return std::string(s);
}

THeaderCollection::THeaderCollection(std::initializer_list<TField> fields) {
    fields_.reserve(fields.size());
    for (const auto& [name, value] : fields) Add(name, value);
}

std::string THeaderCollection::Value(std::string_view name) const {
    std::string joined;
    bool first = true;
    for (const auto& [fieldName, value] : fields_) {
        if (!ascii::EqualsIgnoreCase(fieldName, name)) continue;
        // A flag rather than joined.empty(), so an empty first value still counts: "" and "b" give
        // ",b".
        if (!first) joined += ',';
        joined += value;
        first = false;
    }
    return joined;
}

bool THeaderCollection::Has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const TField& field) { return ascii::EqualsIgnoreCase(field.first, name); });
}

void THeaderCollection::Add(std::string_view name, std::string_view value) {
    fields_.emplace_back(TrimHeaderValue(name), TrimHeaderValue(value));
}

void THeaderCollection::Set(std::string_view name, std::string_view value) {
    // The new field goes to the end. `value` must not view text stored in the replaced fields,
    // which are gone before Add reads it.
    Remove(name);
    Add(name, value);
}

void THeaderCollection::Remove(std::string_view name) {
    std::erase_if(fields_, [&](const TField& field) { return ascii::EqualsIgnoreCase(field.first, name); });
}

}  // namespace quillon::http
