/*
 * Measures text by decoding one character at a time in the current locale and adding up the
 * columns wcwidth reports.
 */
#include "DisplayWidth.h"

#include <cwchar>

namespace quillon::sqlshell {

std::size_t DisplayWidth(std::string_view utf8) {
    std::mbstate_t state{};
    std::size_t width = 0;
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        wchar_t c;
        const std::size_t n = std::mbrtowc(&c, p, static_cast<std::size_t>(end - p), &state);
        // Invalid, cut off, or a NUL, whose length 0 would otherwise never move `p` on.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
            // A stray byte shows as one replacement column.
            state = {};
            ++width;
            ++p;
            continue;
        }
        const int w = ::wcwidth(c);
        // wcwidth gives -1 for unprintable characters, which add nothing.
        width += w > 0 ? static_cast<std::size_t>(w) : 0;
        p += n;
    }
    return width;
}

}  // namespace quillon::sqlshell
