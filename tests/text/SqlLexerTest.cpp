// SQL text cut into pieces: markers, statement ends and names are only seen outside literals,
// quoted identifiers and comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/SqlLexer.h"

using namespace quillon::text;

namespace {

// The pieces of `text` other than blanks, each written as kind letter and text: L literal,
// C comment, N name, M marker, O other character.
std::vector<std::string> Pieces(std::string_view text) {
    static constexpr char kKinds[] = {'L', 'C', 'N', 'M', 'O'};
    std::vector<std::string> pieces;
    TSqlLexer lexer(text);
    TSqlPiece piece;
    std::size_t covered = 0;
    while (lexer.Next(piece)) {
        EXPECT_EQ(lexer.Offset(piece), covered);
        covered += piece.Text.size();
        if (piece.Kind == TSqlPieceKind::Other && piece.Text == " ") continue;
        pieces.push_back(kKinds[static_cast<int>(piece.Kind)] + std::string(piece.Text));
    }
    EXPECT_EQ(covered, text.size());
    return pieces;
}

TEST(SqlLexer, CutsTextIntoPiecesThatCoverItWhole) {
    struct TCase {
        const char* Text;
        std::vector<std::string> Pieces;
    };
    const std::vector<TCase> cases = {
        {"select :a, ?;", {"Nselect", "M:a", "O,", "M?", "O;"}},
        {"'it''s :a;' \"x\"\"?\"", {"L'it''s :a;'", "L\"x\"\"?\""}},
        {"q'{it's ;}' Q'!?!'", {"Lq'{it's ;}'", "LQ'!?!'"}},
        {"seq'x'", {"Nseq", "L'x'"}},
        {"a -- :b;\n/* ? */:c", {"Na", "C-- :b;\n", "C/* ? */", "M:c"}},
        {"a[1:2] :Ünï$1", {"Na", "O[", "N1", "O:", "N2", "O]", "M:Ünï$1"}},
        {"x = 'open ;", {"Nx", "O=", "L'open ;"}},
        {"/* open ;", {"C/* open ;"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Pieces(c.Text), c.Pieces);
    }
}

}  // namespace
