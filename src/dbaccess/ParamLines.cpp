/*
 * Splits each line at its first '=', so a value may itself contain '='; lines without one are
 * skipped, and the first matching name wins.
 */
#include "dbaccess/ParamLines.h"

#include "common/Ascii.h"

namespace quillon::dbaccess {

std::string ParamLineValue(const std::vector<std::string>& lines, std::string_view name) {
    for (const std::string& line : lines) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && ascii::EqualsIgnoreCase(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

}  // namespace quillon::dbaccess
