#pragma once
// A JSON string for any bytes. The quotation mark and the backslash are escaped, \b \t \n \f \r
// stand for those controls and \u00XX (upper-case hex) for the other characters below 32; UTF-8
// is written as it is, and a byte that is not part of UTF-8 is read as Latin-1 and written as
// \u00XX, so the text is always valid JSON.

#include <string>
#include <string_view>

namespace quillon::text {

// Appends `value` to `out` as a JSON string, quotation marks included.
void AppendJsonString(std::string& out, std::string_view value);

}  // namespace quillon::text
