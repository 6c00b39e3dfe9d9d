#include "firebird/SQLMarkers.h"

#include <cctype>

namespace quillon::firebird {

namespace {

bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsNamePart(unsigned char c) { return IsNameStart(c) || std::isdigit(c) || c == '$'; }

char ClosingDelimiter(char open) {
    switch (open) {
        case '(': return ')';
        case '[': return ']';
        case '{': return '}';
        case '<': return '>';
        default: return open;
    }
}

// Index just past the construct that starts at `i` when it is a literal, quoted identifier or
// comment; `i` itself otherwise. An unterminated one runs to the end of the text.
std::size_t SkipQuoted(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    char c = s[i];
    if (c == '\'' || c == '"') {  // a doubled quote stands for itself
        for (std::size_t j = i + 1; j < n; ++j) {
            if (s[j] != c) continue;
            if (j + 1 < n && s[j + 1] == c) { ++j; continue; }
            return j + 1;
        }
        return n;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
        std::size_t end = s.find('\n', i);
        return end == std::string_view::npos ? n : end + 1;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
        std::size_t end = s.find("*/", i + 2);
        return end == std::string_view::npos ? n : end + 2;
    }
    if ((c == 'q' || c == 'Q') && i + 2 < n && s[i + 1] == '\'') {
        std::string closing{ClosingDelimiter(s[i + 2]), '\''};
        std::size_t end = s.find(closing, i + 3);
        return end == std::string_view::npos ? n : end + 2;
    }
    return i;
}

}  // namespace

TSQLMarkers ParseMarkers(std::string_view text) {
    TSQLMarkers result;
    result.Sql.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (std::size_t end = SkipQuoted(text, i); end != i) {
            result.Sql.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        char c = text[i];
        if (c == '?') {
            result.Sql += '?';
            result.Names.emplace_back();
            ++i;
        } else if (c == ':' && i + 1 < text.size() &&
                   IsNameStart(static_cast<unsigned char>(text[i + 1]))) {
            std::size_t end = i + 1;
            while (end < text.size() && IsNamePart(static_cast<unsigned char>(text[end]))) ++end;
            result.Names.emplace_back(text.substr(i + 1, end - i - 1));
            result.Sql += '?';
            i = end;
        } else {
            // An identifier is copied whole so that a "q" inside it never opens a q'..' literal.
            std::size_t end = i + 1;
            if (IsNamePart(static_cast<unsigned char>(c)))
                while (end < text.size() && IsNamePart(static_cast<unsigned char>(text[end]))) ++end;
            result.Sql.append(text.substr(i, end - i));
            i = end;
        }
    }
    return result;
}

}  // namespace quillon::firebird
