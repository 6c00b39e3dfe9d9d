/*
 * Turns the argument list into a TShellOptions, with TUsageError for what it cannot accept. Parse
 * walks the arguments once, and its value() helper takes an option's value either from behind "="
 * or from the next argument. Checks that involve several options, and the choice of the password
 * source, wait until the loop has seen them all.
 */
#include "ShellOptions.h"

#include <charconv>
#include <fstream>

namespace quillon::sqlshell {

const char* const kUsageText =
    "usage: quillon-sql [--url http(s)://host:port] [--user NAME] [--password-file FILE]\n"
    "                   [--cacert FILE] [--timeout SECONDS] [--format table|csv|json]\n"
    "                   [-e SQL | -f FILE]\n"
    "The password is the first line of --password-file, else the value of QUILLON_PASSWORD.\n"
    "--timeout: how long to wait for the connection and for a silent server (default 30, 0: no\n"
    "limit); a statement that runs longer before its answer starts needs more.\n"
    "Without -e or -f, statements come from the terminal (or stdin); end each with ';'.\n";

namespace {

// An empty file gives an empty password; a file that cannot be opened is an error.
std::string FirstLine(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw TUsageError("cannot read the password file " + file);
    std::string line;
    std::getline(in, line);
    // The file is read in binary, so a line ending in CR LF leaves its CR, which would otherwise
    // become part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::chrono::seconds Seconds(const std::string& text) {
    int seconds = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars stops at the first character it cannot use, so "30s" parses as 30 and is caught
    // by the check that the end was reached. "-5" fails the sign check, and a number too large for
    // int sets error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0)
        throw TUsageError("--timeout takes a whole number of seconds (0: no limit), not '" + text + "'");
    return std::chrono::seconds(seconds);
}

}  // namespace

TShellOptions TShellOptions::Parse(const std::vector<std::string>& args, const char* passwordVariable) {
    TShellOptions options;
    std::optional<std::string> passwordFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string inlineValue;
        std::string name = arg;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        // Tells "--user=", an explicit empty value, from "--user" alone, which takes the next
        // argument.
        const bool hasInline = name != arg;
        auto value = [&]() -> std::string {
            if (hasInline) return inlineValue;
            if (i + 1 >= args.size()) throw TUsageError("option " + name + " needs a value");
            // Advancing i here keeps the loop from reading the value as an option, so a value may
            // itself start with "-".
            return args[++i];
        };
        if (name == "--url") options.Url = value();
        else if (name == "--user") options.UserName = value();
        else if (name == "--password-file") passwordFile = value();
        else if (name == "--cacert") options.CaFile = value();
        else if (name == "--timeout") options.Timeout = Seconds(value());
        else if (name == "--format") {
            const std::string format = value();
            const auto parsed = ParseOutputFormat(format);
            if (!parsed) throw TUsageError("unknown format '" + format + "' (table, csv or json)");
            options.Format = *parsed;
        } else if (name == "-e") options.Command = value();
        else if (name == "-f") options.File = value();
        else if (name == "-h" || name == "--help") options.Help = true;
        else throw TUsageError("unknown option " + arg);
    }
    if (options.Command && options.File) throw TUsageError("-e and -f exclude each other");
    // The file is read after the loop, so a repeated --password-file counts with its last value.
    // The null check is needed because a string cannot be assigned from a null pointer; without
    // either source the password stays empty.
    if (passwordFile) options.Password = FirstLine(*passwordFile);
    else if (passwordVariable) options.Password = passwordVariable;
    return options;
}

}  // namespace quillon::sqlshell
