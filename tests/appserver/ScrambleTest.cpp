/*
 * Checks that ScrambleText is its own inverse for characters up to U+00FF, that it maps them one
 * to one, and that higher characters are cut to their low byte.
 */
#include "appserver/Scramble.h"

#include <set>

#include <gtest/gtest.h>

#include "text/Unicode.h"

namespace quillon::appserver {
namespace {

TEST(ScrambleTest, RoundTripOfEightBitTexts) {
    // The literal is split before "e" because the compiler would otherwise read it as a further
    // digit of the \x9F escape.
    for (std::string clear : {"s3cret", "with blank", "\"quoted\"", "gr\xC3\xB6\xC3\x9F" "e \xC3\xBF",
                              "=;#[]", "\x01\x1F"}) {
        const std::string scrambled = ScrambleText(clear);
        EXPECT_NE(scrambled, clear);
        EXPECT_EQ(ScrambleText(scrambled), clear);
    }
    EXPECT_EQ(ScrambleText(""), "");
}

TEST(ScrambleTest, EachCharacterMapsToOneDistinctCharacter) {
    std::string all;  // U+0000..U+00FF
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    // A size of 256 after the conversion shows that each result fits in Latin-1 again.
    const std::string scrambled = text::Utf8ToLatin1(ScrambleText(text::Latin1ToUtf8(all)));
    ASSERT_EQ(scrambled.size(), 256u);
    EXPECT_EQ(std::set<char>(scrambled.begin(), scrambled.end()).size(), 256u);
}

TEST(ScrambleTest, CharactersAbove255LoseTheirHighByte) {
    // U+0141 and U+20AC keep only 0x41 and 0xAC.
    EXPECT_EQ(ScrambleText(ScrambleText("\xC5\x81\xE2\x82\xAC")), "A\xC2\xAC");
    EXPECT_EQ(ScrambleText("\xC5\x81"), ScrambleText("A"));
}

}  // namespace
}  // namespace quillon::appserver
