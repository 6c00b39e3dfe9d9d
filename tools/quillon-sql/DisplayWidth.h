#pragma once
// Terminal columns of UTF-8 text: wide East Asian characters take two, combining marks none.
// Needs a UTF-8 LC_CTYPE (the shell sets C.UTF-8 for the character classes only).

#include <cstddef>
#include <string_view>

namespace quillon::sqlshell {

std::size_t DisplayWidth(std::string_view utf8);

}  // namespace quillon::sqlshell
