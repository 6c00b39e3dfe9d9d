/*
 * Checks how TDBConfig::ReadFromIni fills a record from ini files written to a temporary folder.
 * The tests set apart three cases: no file name at all, keys that are absent or unusable and so
 * take a default, and keys that are present and get converted. Passwords are scrambled with
 * ScrambleText first, so the expected values can be written in clear.
 */
#include "appserver/DBConfig.h"

#include <gtest/gtest.h>

#include "appserver/Scramble.h"
#include "support/TempFolder.h"

namespace quillon::appserver {
namespace {

using test::TTempFolder;

// An empty file name counts as success but applies none of the reading defaults: Timeout stays 0
// and the date format empty, where an existing file with an empty section gives 30 and dd.mm.yyyy.
TEST(DBConfigTest, NewRecordAndEmptyFileName) {
    TDBConfig config;
    EXPECT_TRUE(config.ReadFromIni("", "Database"));
    EXPECT_EQ(config.DateFormatStr, "");
    EXPECT_EQ(config.Timeout, 0);
    EXPECT_TRUE(config.IDGenerator);
    EXPECT_FALSE(config.DBNTSecurity);
    EXPECT_EQ(config.DBMaxColumns, 250);
    EXPECT_TRUE(config.DBParams.empty());
}

TEST(DBConfigTest, DefaultsOfAnEmptySection) {
    TTempFolder dir;
    TDBConfig config;
    config.DBMaxColumns = 99;  // the default of DbMaxColumns is whatever the record holds
    // Must be gone after reading: a file without a [Parameter] section empties the list instead of
    // keeping old lines.
    config.DBParams = {"Stale=1"};
    EXPECT_TRUE(config.ReadFromIni(dir.Write("connect.ini", "[Database]\n"), "Database"));
    EXPECT_EQ(config.DateFormatStr, "dd.mm.yyyy");
    EXPECT_EQ(config.TimeFormatStr, "hh:nn");
    EXPECT_EQ(config.Timeout, 30);
    EXPECT_EQ(config.DBMaxColumns, 99);
    EXPECT_TRUE(config.IDGenerator);
    EXPECT_FALSE(config.DBNTSecurity);
    EXPECT_EQ(config.DbPassword, "");
    EXPECT_TRUE(config.DBParams.empty());
}

TEST(DBConfigTest, ReadsEveryKey) {
    TTempFolder dir;
    const std::string scrambled = ScrambleText("s3cret");
    // The trailing [Database] section holds a different DbName, to prove that only the section
    // asked for is read, while the parameters come from [Parameter] whatever that name is.
    const auto file = dir.Write("connect.ini",
                                "[Mine]\n"
                                "DbDriverName=drv\nDbName=db\nDbServerName=srv\n"
                                "DbTyp=gr\xC3\xB6\xC3\x9F" "e firebird\n"
                                "DbUserName=usr\nDbPassword=" + scrambled + "\n"
                                "DbVersion=3\nDbNTSecurity=2\nDbOwner=own\n"
                                "DbDateFormatStr=\nDbTimeFormatStr=hh:nn:ss\n"
                                "ConnectionString=cs\nTimeout=$10\nDbMaxColumns=500\nIDGenerator=0\n"
                                "[Parameter]\n"
                                "Database=/data/q.fdb\nUser_Name=SYSDBA\nPassword=" + scrambled + "\n"
                                "[Database]\nDbName=not this section\n");
    TDBConfig config;
    EXPECT_TRUE(config.ReadFromIni(file, "Mine"));
    EXPECT_EQ(config.DbDriverName, "drv");
    EXPECT_EQ(config.DbName, "db");
    EXPECT_EQ(config.DbServerName, "srv");
    // Only ASCII letters are raised; the bytes of the umlaut and the sharp s stay as they were.
    // The literal is split because the E would otherwise be read as part of the hex escape.
    EXPECT_EQ(config.DbTyp, "GR\xC3\xB6\xC3\x9F" "E FIREBIRD");
    EXPECT_EQ(config.DbUserName, "usr");
    EXPECT_EQ(config.DbPassword, "s3cret");
    EXPECT_EQ(config.DbVersion, "3");
    // The file says 2: any number other than zero is expected to count as true.
    EXPECT_TRUE(config.DBNTSecurity);
    EXPECT_EQ(config.DbOwner, "own");
    // A key that is present but empty gives an empty text, not the default format.
    EXPECT_EQ(config.DateFormatStr, "");
    EXPECT_EQ(config.TimeFormatStr, "hh:nn:ss");
    EXPECT_EQ(config.ConnectionString, "cs");
    // "$10" is hexadecimal, hence 16.
    EXPECT_EQ(config.Timeout, 16);
    EXPECT_EQ(config.DBMaxColumns, 500);
    EXPECT_FALSE(config.IDGenerator);
    // The lines keep the file's order, and here the password is still scrambled, unlike DbPassword
    // above.
    EXPECT_EQ(config.DBParams, (std::vector<std::string>{"Database=/data/q.fdb", "User_Name=SYSDBA",
                                                         "Password=" + scrambled}));
}

TEST(DBConfigTest, NotANumberKeepsTheDefault) {
    TTempFolder dir;
    TDBConfig config;
    // "yes" is no number either, so the flag falls back to false instead of being read as a word.
    config.ReadFromIni(dir.Write("connect.ini", "[Database]\nDbNTSecurity=yes\nTimeout=abc\n"), "Database");
    EXPECT_FALSE(config.DBNTSecurity);
    EXPECT_EQ(config.Timeout, 30);
}

}  // namespace
}  // namespace quillon::appserver
