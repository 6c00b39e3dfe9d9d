// Conversions between UTF-8, UTF-16 and 8-bit texts, as rows, parameters and stored passwords use them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/Unicode.h"

using namespace quillon::text;

TEST(Unicode, ConversionsKeepEveryCharacter) {
    const std::string text = "aä€😀";
    EXPECT_EQ(Utf16Length(text), 5u);  // the emoji takes a surrogate pair
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    EXPECT_EQ(Utf8ToUtf16LEBytes("A€"), std::string("A\0\xAC\x20", 4));
    // Invalid UTF-8 bytes are taken as Latin-1 characters rather than dropped.
    EXPECT_EQ(Utf8ToUtf16(std::string("a\xFF", 2)), u"a\u00FF");
    EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(std::string("\x01\xA5\xFF", 3))), std::string("\x01\xA5\xFF", 3));
    EXPECT_EQ(Utf8ToLatin1("€"), std::string(1, '\xAC'));  // high byte dropped
}

TEST(Unicode, ConversionIntoABufferWritesAtMostItsRoom) {
    struct Case { std::string text; std::size_t capacity; std::size_t units; std::string written; };
    const std::vector<Case> cases = {
        {"", 3, 0, ""},
        {"A€", 2, 2, std::string("A\0\xAC\x20", 4)},
        {"a\xFF", 4, 2, std::string("a\0\xFF\0", 4)},  // invalid UTF-8 as Latin-1
        {"a😀", 3, 3, std::string("a\0\x3D\xD8\x00\xDE", 6)},
        {"a😀", 2, 3, std::string("a\0\x3D\xD8", 4)},  // too long: counted in full, written up to the room
        {"abc", 0, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " into " + std::to_string(c.capacity));
        std::string out(2 * c.capacity + 2, '\x55');
        EXPECT_EQ(Utf8ToUtf16LEInto(c.text, reinterpret_cast<std::uint8_t*>(out.data()), c.capacity), c.units);
        EXPECT_EQ(out.substr(0, c.written.size()), c.written);
        EXPECT_EQ(out.substr(2 * c.capacity), "\x55\x55");  // nothing past the room
    }
}
