/*
 * Copies SQL text piece by piece, writing "?" for each marker and recording its name in step: "a =
 * :x AND b = ?" gives "a = ? AND b = ?" with the names "x" and "".
 */
#include "firebird/SQLMarkers.h"

#include "text/SqlLexer.h"

namespace quillon::firebird {

TSQLMarkers ParseMarkers(std::string_view text) {
    TSQLMarkers result;
    result.Sql.reserve(text.size());
    text::TSqlLexer lexer(text);
    text::TSqlPiece piece;
    while (lexer.Next(piece)) {
        if (piece.Kind != text::TSqlPieceKind::Marker) {
            result.Sql.append(piece.Text);
            continue;
        }
        result.Sql += '?';
        result.Names.emplace_back(piece.Text.substr(1));  // "" for "?", the name for ":name"
    }
    return result;
}

}  // namespace quillon::firebird
