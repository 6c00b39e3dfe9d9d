#include "SqlScanner.h"

#include <algorithm>

namespace quillon::sqlshell {

namespace {

bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// The closing character of a q'<...>' literal for its opening one.
char QuoteClose(char open) {
    switch (open) {
        case '(': return ')';
        case '[': return ']';
        case '{': return '}';
        case '<': return '>';
        default: return open;
    }
}

// Offset just past the literal, identifier or comment that begins at `i`, or `i` when none does.
std::size_t SkipQuoted(std::string_view text, std::size_t i) {
    const char c = text[i];
    const auto rest = [&](std::size_t from, std::string_view closing) {
        const auto end = text.find(closing, from);
        return end == std::string_view::npos ? text.size() : end + closing.size();
    };
    if ((c == 'q' || c == 'Q') && i + 2 < text.size() && text[i + 1] == '\'' &&
        (i == 0 || !IsNameChar(text[i - 1]))) {
        const char close[] = {QuoteClose(text[i + 2]), '\'', '\0'};
        return rest(i + 3, close);
    }
    if (c == '\'' || c == '"') {
        // A doubled quote inside stays inside: it ends the scan and starts it again at once.
        std::size_t end = i + 1;
        for (;;) {
            end = text.find(c, end);
            if (end == std::string_view::npos) return text.size();
            if (end + 1 < text.size() && text[end + 1] == c) {
                end += 2;
                continue;
            }
            return end + 1;
        }
    }
    if (text.substr(i, 2) == "--") return rest(i + 2, "\n");
    if (text.substr(i, 2) == "/*") return rest(i + 2, "*/");
    return i;
}

// Calls `visit(offset)` for every character outside literals, identifiers and comments until it
// returns true; returns that offset.
template <class TVisit>
std::optional<std::size_t> Scan(std::string_view text, TVisit&& visit) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t skipped = SkipQuoted(text, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        if (visit(i)) return i;
        ++i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> StatementEnd(std::string_view text) {
    return Scan(text, [&](std::size_t i) { return text[i] == ';'; });
}

bool HasStatementText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const bool comment = text.substr(i, 2) == "--" || text.substr(i, 2) == "/*";
        if (comment) {
            i = SkipQuoted(text, i);
            continue;
        }
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') return true;
        ++i;
    }
    return false;
}

std::vector<std::string> MarkerNames(std::string_view text) {
    std::vector<std::string> names;
    Scan(text, [&](std::size_t i) {
        if (text[i] != ':' || i + 1 >= text.size() || !IsNameStart(text[i + 1])) return false;
        std::size_t end = i + 1;
        while (end < text.size() && IsNameChar(text[end])) ++end;
        std::string name(text.substr(i + 1, end - i - 1));
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
        return false;
    });
    return names;
}

}  // namespace quillon::sqlshell
