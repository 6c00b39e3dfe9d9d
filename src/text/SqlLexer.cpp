#include "text/SqlLexer.h"

namespace quillon::text {

namespace {

bool IsNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool IsNamePart(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '$'; }

char ClosingDelimiter(char open) {
    switch (open) {
        case '(': return ')';
        case '[': return ']';
        case '{': return '}';
        case '<': return '>';
        default: return open;
    }
}

// Index just past `closing` searched from `from`, or the end of the text.
std::size_t PastClosing(std::string_view s, std::size_t from, std::string_view closing) {
    const std::size_t end = s.find(closing, from);
    return end == std::string_view::npos ? s.size() : end + closing.size();
}

// Index just past the literal or quoted identifier that starts at `i`; `i` when none does.
std::size_t SkipLiteral(std::string_view s, std::size_t i) {
    const char c = s[i];
    if (c == '\'' || c == '"') {  // a doubled quote stands for itself
        for (std::size_t j = i + 1; j < s.size(); ++j) {
            if (s[j] != c) continue;
            if (j + 1 < s.size() && s[j + 1] == c) {
                ++j;
                continue;
            }
            return j + 1;
        }
        return s.size();
    }
    if ((c == 'q' || c == 'Q') && i + 2 < s.size() && s[i + 1] == '\'') {
        const char closing[] = {ClosingDelimiter(s[i + 2]), '\'', '\0'};
        return PastClosing(s, i + 3, closing);
    }
    return i;
}

// Index just past the comment that starts at `i`; `i` when none does.
std::size_t SkipComment(std::string_view s, std::size_t i) {
    if (s.substr(i, 2) == "--") return PastClosing(s, i + 2, "\n");
    if (s.substr(i, 2) == "/*") return PastClosing(s, i + 2, "*/");
    return i;
}

}  // namespace

bool TSqlLexer::Next(TSqlPiece& piece) {
    const std::string_view s = text_;
    const std::size_t i = at_;
    if (i >= s.size()) return false;
    std::size_t end = i;
    const auto c = static_cast<unsigned char>(s[i]);
    if ((end = SkipLiteral(s, i)) != i) {
        piece.Kind = TSqlPieceKind::Literal;
    } else if ((end = SkipComment(s, i)) != i) {
        piece.Kind = TSqlPieceKind::Comment;
    } else if (c == '?') {
        piece.Kind = TSqlPieceKind::Marker;
        end = i + 1;
    } else if (c == ':' && i + 1 < s.size() && IsNameStart(static_cast<unsigned char>(s[i + 1]))) {
        piece.Kind = TSqlPieceKind::Marker;
        end = i + 2;
        while (end < s.size() && IsNamePart(static_cast<unsigned char>(s[end]))) ++end;
    } else if (IsNamePart(c)) {
        // A name is taken whole, so that a "q" inside it never opens a q'..' literal.
        piece.Kind = TSqlPieceKind::Name;
        end = i + 1;
        while (end < s.size() && IsNamePart(static_cast<unsigned char>(s[end]))) ++end;
    } else {
        piece.Kind = TSqlPieceKind::Other;
        end = i + 1;
    }
    piece.Text = s.substr(i, end - i);
    at_ = end;
    return true;
}

}  // namespace quillon::text
