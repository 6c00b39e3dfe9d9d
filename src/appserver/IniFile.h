#pragma once
// TIniFile: connect.ini read with the rules of the Windows private-profile functions, so that a
// file written for the Windows service reads the same here.
//
// - Section and key names compare ignoring ASCII case.
// - A missing file, section or key yields the caller's default; a file that exists but cannot be
//   read raises quillon::Exception (silently starting on defaults would hide the real fault).
// - Lines end with LF or CRLF; a UTF-8 byte order mark at the start is skipped. A line that is not
//   valid UTF-8 is taken byte by byte as Latin-1, so files written by 8-bit tools (and scrambled
//   values in them) keep every character.
// - Lines starting with ";" or "#" are comments; there are no comments after a value, since values
//   (scrambled passwords above all) may hold any character.
// - "[name]" opens a section; "key=value" splits at the first "="; blanks and tabs around names
//   and values are dropped; one pair of double quotes around a value is removed, so a value may
//   keep blanks at its ends. Lines of any other form are ignored.
// - The first occurrence of a key in a section wins; a section that appears again continues the
//   first one.
// - A value is cut to its first kIniMaxValueChars (2047) characters.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::appserver {

inline constexpr std::size_t kIniMaxValueChars = 2047;

class TIniFile {
public:
    using TKeyValue = std::pair<std::string, std::string>;

    explicit TIniFile(const std::filesystem::path& fileName);

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Integer as ParseIniInteger reads it; a value that is not an integer yields the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;
    // Read as an integer: 0 is false, any other integer true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // Every key of the section with its value, in file order.
    std::vector<TKeyValue> ReadSectionValues(std::string_view section) const;

private:
    struct TSection {
        std::string Name;
        std::vector<TKeyValue> Entries;
    };

    const TSection* FindSection(std::string_view name) const;
    const std::string* FindValue(std::string_view section, std::string_view key) const;
    void Parse(std::string_view content);

    std::vector<TSection> sections_;
};

// Decimal with an optional sign, or hexadecimal after "0x", "0X" or "$". As the 32-bit profile
// functions do, the value is taken modulo 2^32 (so 4294967295 and -1 are the same number).
// Nothing when the text is not such a number.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

}  // namespace quillon::appserver
