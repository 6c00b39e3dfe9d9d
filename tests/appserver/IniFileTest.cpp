/*
 * Fixes the reading rules of TIniFile and ParseIniInteger. Each file is written byte for byte into
 * a temporary folder, so line ends, byte order mark and encoding are exactly those under test.
 * Most expectations use a default that differs from the value in the file, which tells a key that
 * was read from one that fell back.
 */
#include "appserver/IniFile.h"

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "support/TempFolder.h"

namespace quillon::appserver {
namespace {

using test::TTempFolder;

TEST(IniFileTest, MissingFileGivesDefaults) {
    TTempFolder dir;
    const TIniFile ini(dir.Path() / "connect.ini");
    EXPECT_EQ(ini.ReadString("Appserver", "UserName", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadInteger("Appserver", "Timeout", 300), 300);
    EXPECT_TRUE(ini.ReadBool("Database", "IDGenerator", true));
    EXPECT_TRUE(ini.ReadSectionValues("Parameter").empty());
}

TEST(IniFileTest, UnreadableFileIsAnError) {
    TTempFolder dir;
    // A folder under the file's name exists but cannot be read as a file. That must throw, whereas
    // a file that is missing quietly gives the defaults.
    std::filesystem::create_directory(dir.Path() / "connect.ini");
    EXPECT_THROW(TIniFile(dir.Path() / "connect.ini"), Exception);
}

TEST(IniFileTest, IntegerForms) {
    // Values wrap to 32 bits: 4294975296 - 4294967296 leaves 8000, and 0xFFFFFFFF becomes -1. A
    // sign is taken only before decimal digits, and a single stray character makes the whole text
    // no number.
    const struct {
        std::string_view text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"8080", 8080},         {"+8080", 8080},        {"-1", -1},
        {"0x1F90", 8080},       {"0X1F90", 8080},       {"$1F90", 8080},
        {"$1f90", 8080},        {"0xFFFFFFFF", -1},     {"4294967296", 0},
        {"4294975296", 8000},   {"-2147483648", INT32_MIN},
        {"abc", std::nullopt},  {"", std::nullopt},     {"-", std::nullopt},
        {"0x", std::nullopt},   {"$", std::nullopt},    {"12a", std::nullopt},
        {"1 2", std::nullopt},  {"-0x10", std::nullopt}, {"yes", std::nullopt},
        {"0xG", std::nullopt},  {"1.5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIniInteger(c.text), c.value) << "text: " << c.text;
}

TEST(IniFileTest, LineRules) {
    TTempFolder dir;
    const std::string longValue(3000, 'x');
    // Mixes CRLF and LF line ends and starts with a byte order mark. The section appserver is
    // opened twice with different case, and UserName occurs three times, to test merging and
    // duplicates.
    const auto file = dir.Write("connect.ini",
                                "\xEF\xBB\xBF"
                                "; comment\r\n"
                                "# another comment\r\n"
                                "  [ appserver ]  \r\n"
                                "  UserName  =  admin user  \r\n"
                                "Quoted=\"  padded  \"\r\n"
                                "HalfQuoted=\"open\n"
                                "Equals=a=b;c # no comment\n"
                                "username=second wins not\n"
                                "NoEqualsSign\n"
                                "=no key\n"
                                "Empty=\n"
                                "Long=" + longValue + "\n"
                                "Umlaut=gr\xC3\xB6\xC3\x9F" "e\n"
                                "Latin1=gr\xF6\xDF" "e\n"
                                "[Other]\n"
                                "Key=other\n"
                                "[APPSERVER]\n"
                                "Later=continues\n"
                                "UserName=ignored\n");
    const TIniFile ini(file);
    // Names match without regard to case, blanks around the key and value are dropped, and the
    // first of the three values wins.
    EXPECT_EQ(ini.ReadString("AppServer", "USERNAME", ""), "admin user");
    EXPECT_EQ(ini.ReadString("Appserver", "Quoted", ""), "  padded  ");
    // Quotes are removed only as a pair; a lone opening one stays part of the value.
    EXPECT_EQ(ini.ReadString("Appserver", "HalfQuoted", ""), "\"open");
    // Only the first equals sign separates, and ";" or "#" starts a comment at the beginning of a
    // line but not inside a value.
    EXPECT_EQ(ini.ReadString("Appserver", "Equals", ""), "a=b;c # no comment");
    EXPECT_EQ(ini.ReadString("Appserver", "NoEqualsSign", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("Appserver", "Empty", "dflt"), "");
    EXPECT_EQ(ini.ReadString("Appserver", "Long", ""), longValue.substr(0, 2047));
    EXPECT_EQ(ini.ReadString("Appserver", "Umlaut", ""), "gr\xC3\xB6\xC3\x9F" "e");
    // F6 and DF are not valid UTF-8 here, so they are taken as Latin-1 and come back as the same
    // UTF-8 text as the line before.
    EXPECT_EQ(ini.ReadString("Appserver", "Latin1", ""), "gr\xC3\xB6\xC3\x9F" "e");
    EXPECT_EQ(ini.ReadString("Appserver", "Later", ""), "continues");
    EXPECT_EQ(ini.ReadString("Appserver", "Key", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("other", "key", ""), "other");
    EXPECT_EQ(ini.ReadString("Missing", "Key", "dflt"), "dflt");

    const auto values = ini.ReadSectionValues("appserver");
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.front(), (TIniFile::TKeyValue{"UserName", "admin user"}));
    // The file's last line is the repeated UserName, so Later being last shows that duplicates are
    // left out of the list.
    EXPECT_EQ(values.back(), (TIniFile::TKeyValue{"Later", "continues"}));
}

TEST(IniFileTest, CutCountsCharactersNotBytes) {
    TTempFolder dir;
    std::string value;
    // Each character takes two bytes: of 2100 characters the first 2047 remain, which is 4094
    // bytes. A cut by bytes would stop in the middle of a character.
    for (int i = 0; i < 2100; ++i) value += "\xC3\xA4";  // ä
    const TIniFile ini(dir.Write("connect.ini", "[S]\nK=" + value + "\n"));
    EXPECT_EQ(ini.ReadString("S", "K", ""), value.substr(0, 2 * 2047));
}

TEST(IniFileTest, BooleansAreIntegers) {
    TTempFolder dir;
    const TIniFile ini(dir.Write("connect.ini", "[S]\nYes=yes\nTwo=2\nZero=0\nTrue=true\n"));
    // The word "yes" is not a number, so the default stands; 2 and 0 below override theirs.
    EXPECT_FALSE(ini.ReadBool("S", "Yes", false));
    EXPECT_TRUE(ini.ReadBool("S", "Two", false));
    EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
    EXPECT_TRUE(ini.ReadBool("S", "True", true));
}

}  // namespace
}  // namespace quillon::appserver
