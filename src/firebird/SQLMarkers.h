#pragma once
// Parameter markers of SQL text: ":name" and "?" outside string literals (also q'..' literals),
// quoted identifiers and comments. Firebird knows only positional "?" markers, so named ones are
// rewritten to "?".

#include <string>
#include <string_view>
#include <vector>

namespace quillon::firebird {

struct TSQLMarkers {
    std::string Sql;                 // the text with every marker written as "?"
    std::vector<std::string> Names;  // one entry per marker, in order; "" for a "?" marker
};

TSQLMarkers ParseMarkers(std::string_view text);

}  // namespace quillon::firebird
