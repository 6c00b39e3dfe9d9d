// The driver's conversions of SQL text and names between UTF-8 and a connection's character set.
#include <gtest/gtest.h>

#include "common/Exception.h"
#include "firebird/CharSets.h"

using quillon::Exception;
using quillon::firebird::TConnectionCharSet;

namespace {

// Every test here builds TConnectionCharSet straight from a Firebird character set name and
// converts fixed strings with it, so no database is needed. The expected bytes are written out and
// each direction is compared with them separately: a conversion table that is wrong in the same
// way both ways would survive a mere round trip, but not this.
TEST(CharSets, SingleByteSetsConvertBothWays) {
    struct TCase {
        const char* CharSet;
        std::string Utf8;
        std::string Bytes;
    };
    // The byte literals are split after \xDF because a hex escape swallows every hex digit that
    // follows: "\xDFe" would be read as one escape, not as ß and then e.
    const TCase cases[] = {
        {"WIN1252", "Grüße € Œ", "Gr\xFC\xDF" "e \x80 \x8C"},
        {"ISO8859_1", "Grüße", "Gr\xFC\xDF" "e"},
        {"KOI8R", "Привет", "\xF0\xD2\xC9\xD7\xC5\xD4"},
        {"DOS437", "½ ░", "\xAB \xB0"},
        {"WIN1251", "Ёж", "\xA8\xE6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CharSet);
        const TConnectionCharSet charset(c.CharSet);
        EXPECT_FALSE(charset.Unicode());
        EXPECT_EQ(charset.ParameterCharSet(), 4u);  // parameters go as UTF8, Firebird transliterates
        EXPECT_EQ(charset.FromUtf8(c.Utf8, "The SQL text"), c.Bytes);
        EXPECT_EQ(charset.ToUtf8(c.Bytes), c.Utf8);
    }
}

TEST(CharSets, ACharacterTheSetCannotHoldIsNamedNotReplaced) {
    const struct {
        const char* CharSet;
        std::string Text;
        // The code point the error text must contain. U+1F600 lies outside the 16-bit range, so it
        // also shows that such a character is reported whole and not as two surrogates.
        const char* Named;
    } cases[] = {
        {"ISO8859_1", "price: 5 €", "U+20AC"},
        {"WIN1252", "smile 😀", "U+1F600"},
        {"ASCII", "ä", "U+00E4"},
    };
    for (const auto& c : cases) {
        try {
            TConnectionCharSet(c.CharSet).FromUtf8(c.Text, "The SQL text");
            ADD_FAILURE() << c.CharSet << " took " << c.Text;
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.CharSet), std::string::npos) << e.what();
        }
    }
    // A byte that stands for no character of the set reads as the replacement character.
    EXPECT_EQ(TConnectionCharSet("WIN1252").ToUtf8("a\x81"), "a\xEF\xBF\xBD");
}

TEST(CharSets, UnicodeAndRawSetsPassTextAsItIsAndOthersAreRefused) {
    for (const char* name : {"UTF8", "UNICODE_FSS", "NONE", "OCTETS"}) {
        const TConnectionCharSet charset(name);
        EXPECT_EQ(charset.FromUtf8("Grüße 😀", "x"), "Grüße 😀") << name;
        EXPECT_EQ(charset.ToUtf8("Grüße 😀"), "Grüße 😀") << name;
    }
    EXPECT_TRUE(TConnectionCharSet("UTF8").Unicode());
    // 0 is Firebird's id of NONE, as 4 above is that of UTF8, so with NONE the parameters are not
    // declared as UTF8.
    EXPECT_EQ(TConnectionCharSet("NONE").ParameterCharSet(), 0u);
    // The refusal comes from the constructor, before any text is converted.
    EXPECT_THROW(TConnectionCharSet("SJIS_0208"), Exception);
    EXPECT_THROW(TConnectionCharSet("NO_SUCH_SET"), Exception);
}

}  // namespace
