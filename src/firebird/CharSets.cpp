/*
 * Translates text between UTF-8 and the character set of a connection. The constructor settles the
 * mode by name: Unicode sets and NONE or OCTETS leave table_ null, and both conversions then copy
 * the bytes unchanged. A single-byte set goes through UTF-16 and a table for the bytes from 0x80
 * up. Writing is strict and raises on a character the set lacks, while reading substitutes a
 * replacement character.
 */
#include "firebird/CharSets.h"

#include <algorithm>
#include <cstdio>

#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "text/Unicode.h"

namespace quillon::firebird {

namespace {

constexpr unsigned kCsNone = 0;
constexpr unsigned kCsOctets = 1;
constexpr unsigned kCsUnicodeFss = 3;
constexpr unsigned kCsUtf8 = 4;
// Marks a table position to which the character set assigns no character.
constexpr char16_t kNoCharacter = 0xFFFF;

std::string CodePointName(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

}  // namespace

TConnectionCharSet::TConnectionCharSet(const std::string& name) {
    if (name == "UTF8" || name == "UNICODE_FSS") {
        unicode_ = true;
        parameterCharSet_ = name == "UTF8" ? kCsUtf8 : kCsUnicodeFss;
        return;
    }
    // Bytes pass as they are: the connection has no character set of its own.
    if (name == "NONE" || name == "OCTETS") {
        parameterCharSet_ = name == "NONE" ? kCsNone : kCsOctets;
        return;
    }
    // Names are compared exactly, so a different case counts as unsupported.
    const auto found = std::find_if(kSingleByteCharSets.begin(), kSingleByteCharSets.end(),
                                    [&](const TSingleByteCharSet& set) { return name == set.Name; });
    if (found == kSingleByteCharSets.end())
        throw Exception("The character set '" + name +
                            "' (ServerCharSet) is not supported: use UTF8, or a single-byte character set such as "
                            "WIN1252 or ISO8859_1",
                        "EDatabaseError");
    // Points into kSingleByteCharSets and owns nothing; a non-null pointer is what switches the
    // conversions on.
    table_ = &*found;
}

std::string TConnectionCharSet::FromUtf8(std::string_view text, const char* what) const {
    if (!table_) return std::string(text);
    const std::u16string units = text::Utf8ToUtf16(text);
    std::string bytes;
    bytes.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            bytes.push_back(static_cast<char>(unit));
            continue;
        }
        const auto& upper = table_->Upper;
        // U+FFFF in the input must not be searched for, since it would match an unassigned
        // position and yield a byte without meaning.
        const auto at = unit == kNoCharacter ? upper.end() : std::find(upper.begin(), upper.end(), unit);
        if (at == upper.end()) {
            char32_t c = unit;
            // Joins a surrogate pair so that the message names the real character: D83D DE00 gives
            // U+1F600.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size())
                c = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            throw Exception(std::string(what) + " contains the character " + CodePointName(c) +
                                ", which the connection's character set " + table_->Name + " cannot hold",
                            "EDatabaseError", error_code::kInvalidValue);
        }
        // The inverse of the lookup in ToUtf8: a match at index 5 becomes byte 0x85.
        bytes.push_back(static_cast<char>(0x80 + (at - upper.begin())));
    }
    return bytes;
}

std::string TConnectionCharSet::ToUtf8(std::string_view text) const {
    if (!table_) return std::string(text);
    std::u16string units;
    units.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const char16_t unit = byte < 0x80 ? byte : table_->Upper[byte - 0x80];
        // An unassigned byte becomes U+FFFD, so such data can still be read but does not convert
        // back to the same byte.
        units.push_back(unit == kNoCharacter ? u'\uFFFD' : unit);
    }
    return text::Utf16ToUtf8(units);
}

}  // namespace quillon::firebird
