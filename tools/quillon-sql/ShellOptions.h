#pragma once
// The command line of quillon-sql:
//
//     quillon-sql [--url http(s)://host:port] [--user U] [--password-file F] [--cacert F]
//                 [--timeout SECONDS] [--format table|csv|json] [-e SQL | -f FILE]
//
// The password comes from the first line of --password-file, else from QUILLON_PASSWORD; never
// from the command line, where other users could read it.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ResultPrinter.h"

namespace quillon::sqlshell {

class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TShellOptions {
    std::string Url = "http://127.0.0.1:8080";
    std::string UserName;
    std::string Password;
    std::string CaFile;
    // --timeout: the connect and read time-out of every request (0: none); else the library's.
    std::optional<std::chrono::seconds> Timeout;
    TOutputFormat Format = TOutputFormat::Table;
    std::optional<std::string> Command;  // -e
    std::optional<std::string> File;     // -f
    bool Help = false;

    // Raises TUsageError for anything it cannot use.
    static TShellOptions Parse(const std::vector<std::string>& args, const char* passwordVariable);
};

extern const char* const kUsageText;

}  // namespace quillon::sqlshell
