#pragma once
// TDBConfig: the database settings of connect.ini, section [Database] (or the section the caller
// names) and the connection parameters of section [Parameter].

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::appserver {

class TDBConfig {
public:
    TDBConfig() = default;
    virtual ~TDBConfig() = default;

    // Reads section `aSektion` into the fields and refills DBParams from [Parameter]. Missing
    // keys take their defaults; an empty file name reads nothing. Always true.
    bool ReadFromIni(const std::filesystem::path& aIniFileName, const std::string& aSektion);

    std::string DbDriverName;
    std::string DbName;
    std::string DbServerName;
    std::string DbTyp;       // upper-cased, ASCII letters only
    std::string DbUserName;
    std::string DbPassword;  // clear text
    std::string DbVersion;
    std::string DbOwner;
    bool DBNTSecurity = false;
    std::string DateFormatStr;
    std::string TimeFormatStr;
    std::string ConnectionString;
    std::int32_t Timeout = 0;
    bool IDGenerator = true;
    std::int32_t DBMaxColumns = 250;
    // "name=value" lines in file order, values as written: the Password line stays scrambled
    // until a connection is made from it.
    std::vector<std::string> DBParams;
};

}  // namespace quillon::appserver
