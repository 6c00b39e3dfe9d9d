#pragma once
// SQL text cut into the pieces that matter to those who must not parse it: literals ('...' with
// doubled quotes, q'<...>'), quoted identifiers ("..."), comments (-- and /* */), names, parameter
// markers ("?" and ":name") and single other characters. An unterminated literal or comment runs
// to the end of the text. The server rewrites markers with it; the shell finds statement ends.

#include <cstddef>
#include <string_view>

namespace quillon::text {

enum class TSqlPieceKind { Literal, Comment, Name, Marker, Other };

struct TSqlPiece {
    TSqlPieceKind Kind = TSqlPieceKind::Other;
    std::string_view Text;  // a view into the text given to the lexer
};

class TSqlLexer {
public:
    explicit TSqlLexer(std::string_view text) : text_(text) {}

    // The next piece into `piece`; false at the end of the text.
    bool Next(TSqlPiece& piece);
    // Where `piece` starts in the text.
    std::size_t Offset(const TSqlPiece& piece) const { return static_cast<std::size_t>(piece.Text.data() - text_.data()); }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace quillon::text
