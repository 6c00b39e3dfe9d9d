#pragma once
// Connection parameters as connect.ini's [Parameter] section holds them: "name=value" lines.

#include <string>
#include <string_view>
#include <vector>

namespace quillon::dbaccess {

// The value of the first line whose name is `name` (compared without regard to ASCII case, not
// trimmed); "" when there is none.
std::string ParamLineValue(const std::vector<std::string>& lines, std::string_view name);

}  // namespace quillon::dbaccess
