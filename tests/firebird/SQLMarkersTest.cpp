// Parameter markers of SQL text: found outside literals, quoted identifiers and comments only.
#include <gtest/gtest.h>

#include "firebird/SQLMarkers.h"

using namespace quillon::firebird;

namespace {

// Feeds SQL texts to ParseMarkers and compares the rewritten text and the collected names. Each
// marker becomes a single ? and adds one name in order of appearance, empty for a positional one.
// Everything else has to pass through unchanged, even a literal or comment that is never closed.
struct TCase {
    const char* Text;
    const char* Sql;
    std::vector<std::string> Names;
};

TEST(SQLMarkers, NamedAndPositionalMarkersOutsideQuotedText) {
    // The colon in a[1:2] is no marker, and names may hold letters outside ASCII, as Ünï does.
    const std::vector<TCase> cases = {
        {"select :a, ?, :a_1$ from t", "select ?, ?, ? from t", {"a", "", "a_1$"}},
        {"where x = ':a ?'", "where x = ':a ?'", {}},
        {"where x = 'it''s :a' and y = :b", "where x = 'it''s :a' and y = ?", {"b"}},
        {"select \":a\"\"?\" from t", "select \":a\"\"?\" from t", {}},
        {"select 1 -- :a ?\n, :b", "select 1 -- :a ?\n, ?", {"b"}},
        {"select /* :a ? */ :b", "select /* :a ? */ ?", {"b"}},
        {"select q'{it's :a}', Q'!?!', :b", "select q'{it's :a}', Q'!?!', ?", {"b"}},
        {"select seq'x' from t", "select seq'x' from t", {}},
        {"select a[1:2], :Ünï", "select a[1:2], ?", {"Ünï"}},
        {"select 'open :a", "select 'open :a", {}},
        {"select /* open :a", "select /* open :a", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TSQLMarkers m = ParseMarkers(c.Text);
        EXPECT_EQ(m.Sql, c.Sql);
        EXPECT_EQ(m.Names, c.Names);
    }
}

}  // namespace
