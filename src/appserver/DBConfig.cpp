/*
 * Fills a TDBConfig from an INI file: the single fields from the section the caller names, the
 * connection lines from [Parameter] whatever that section is. DbPassword is unscrambled during the
 * read, while a Password line in DBParams stays as stored.
 */
#include "appserver/DBConfig.h"

#include "appserver/IniFile.h"
#include "appserver/Scramble.h"
#include "common/Ascii.h"

namespace quillon::appserver {

bool TDBConfig::ReadFromIni(const std::filesystem::path& aIniFileName, const std::string& aSektion) {
    // Returning here leaves the fields and DBParams as they were, without resetting them to
    // defaults.
    if (aIniFileName.empty()) return true;
    const TIniFile ini(aIniFileName);
    const std::string& s = aSektion;

    DbDriverName = ini.ReadString(s, "DbDriverName", "");
    DbName = ini.ReadString(s, "DbName", "");
    DbServerName = ini.ReadString(s, "DbServerName", "");
    DbTyp = ascii::ToUpper(ini.ReadString(s, "DbTyp", ""));
    DbUserName = ini.ReadString(s, "DbUserName", "");
    DbPassword = ScrambleText(ini.ReadString(s, "DbPassword", ""));
    DbVersion = ini.ReadString(s, "DbVersion", "");
    DBNTSecurity = ini.ReadBool(s, "DbNTSecurity", false);
    DbOwner = ini.ReadString(s, "DbOwner", "");
    DateFormatStr = ini.ReadString(s, "DbDateFormatStr", "dd.mm.yyyy");
    TimeFormatStr = ini.ReadString(s, "DbTimeFormatStr", "hh:nn");
    ConnectionString = ini.ReadString(s, "ConnectionString", "");
    Timeout = ini.ReadInteger(s, "Timeout", 30);
    // The current value serves as default: 250 on a new object, the earlier value on a repeated
    // read.
    DBMaxColumns = ini.ReadInteger(s, "DbMaxColumns", DBMaxColumns);
    IDGenerator = ini.ReadBool(s, "IDGenerator", true);

    // Without this a second read would append the lines again.
    DBParams.clear();
    for (const auto& [key, value] : ini.ReadSectionValues("Parameter")) DBParams.push_back(key + "=" + value);
    return true;
}

}  // namespace quillon::appserver
