#pragma once
// Name comparison of the SQL layer: parameter, field and connection-parameter names compare
// ignoring ASCII case, as SQL identifiers do.

#include <cctype>
#include <string_view>

namespace quillon::dbaccess {

inline bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace quillon::dbaccess
