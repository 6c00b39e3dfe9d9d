#pragma once
// What the shell needs to know of SQL text without parsing it: where a statement ends (the first
// ";" outside string literals, quoted identifiers and comments) and which ":name" parameter
// markers it holds, by the server's own rules for literals, quoted identifiers and comments.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sqlshell {

// Offset of the ";" that ends the first statement of `text`, if any.
std::optional<std::size_t> StatementEnd(std::string_view text);
// Whether the text holds anything besides blanks and comments.
bool HasStatementText(std::string_view text);
// The names of the ":name" markers, each once, in order of first use.
std::vector<std::string> MarkerNames(std::string_view text);

}  // namespace quillon::sqlshell
