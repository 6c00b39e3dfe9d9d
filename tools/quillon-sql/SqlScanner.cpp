/*
 * Answers the shell's questions about SQL text by walking the pieces of TSqlLexer, so a ";" or
 * ":name" inside a literal or comment is not mistaken for a real one.
 */
#include "SqlScanner.h"

#include <algorithm>

#include "text/SqlLexer.h"

namespace quillon::sqlshell {

using text::TSqlLexer;
using text::TSqlPiece;
using text::TSqlPieceKind;

std::optional<std::size_t> StatementEnd(std::string_view text) {
    TSqlLexer lexer(text);
    TSqlPiece piece;
    while (lexer.Next(piece))
        if (piece.Kind == TSqlPieceKind::Other && piece.Text == ";") return lexer.Offset(piece);
    return std::nullopt;
}

bool HasStatementText(std::string_view text) {
    TSqlLexer lexer(text);
    TSqlPiece piece;
    while (lexer.Next(piece)) {
        if (piece.Kind == TSqlPieceKind::Comment) continue;
        // Any piece that is neither comment nor Other, such as a marker, counts as text without a
        // look at its characters.
        if (piece.Kind != TSqlPieceKind::Other || piece.Text.find_first_not_of(" \t\r\n") != std::string_view::npos)
            return true;
    }
    return false;
}

std::vector<std::string> MarkerNames(std::string_view text) {
    std::vector<std::string> names;
    TSqlLexer lexer(text);
    TSqlPiece piece;
    while (lexer.Next(piece)) {
        // "?" has no name to bind. For ":a + :b + :a" the result is "a", "b".
        if (piece.Kind != TSqlPieceKind::Marker || piece.Text == "?") continue;
        std::string name(piece.Text.substr(1));
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace quillon::sqlshell
