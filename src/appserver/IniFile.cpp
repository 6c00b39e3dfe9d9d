/*
 * Loads a whole INI file in the constructor and answers lookups from memory afterwards. Parse
 * walks the text once, line by line, and fills an ordered list of sections, each holding its
 * key/value pairs in file order. The readers search these lists linearly through FindSection and
 * FindValue, and numbers are converted at each call, not while parsing. ReadBool builds on
 * ReadInteger and that on ParseIniInteger, so they accept the same number forms.
 */
#include "appserver/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/Ascii.h"
#include "common/Exception.h"
#include "text/Unicode.h"

namespace quillon::appserver {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

using ascii::EqualsIgnoreCase;
using ascii::TrimBlanks;

bool IsContinuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // The lead byte fixes the length, and some lead bytes narrow the second byte. C0 and C1
        // are refused because they could only start overlong forms. For example, ED A0 80 would be
        // the surrogate U+D800: ED sets hi to 9F, so A0 is rejected.
        if (b0 < 0x80) len = 1;
        else if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 == 0xE0) { len = 3; lo = 0xA0; }
        else if (b0 == 0xED) { len = 3; hi = 0x9F; }
        else if (b0 >= 0xE1 && b0 <= 0xEF) len = 3;
        else if (b0 == 0xF0) { len = 4; lo = 0x90; }
        else if (b0 == 0xF4) { len = 4; hi = 0x8F; }
        else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
        else return false;
        // A sequence cut off by the end of the text must be refused before the bytes after the
        // lead byte are read.
        if (i + len > s.size()) return false;
        if (len > 1) {
            const auto b1 = static_cast<unsigned char>(s[i + 1]);
            if (b1 < lo || b1 > hi) return false;
            for (std::size_t k = 2; k < len; ++k)
                if (!IsContinuation(static_cast<unsigned char>(s[i + k]))) return false;
        }
        i += len;
    }
    return true;
}

// First `maxChars` code points of a valid UTF-8 text.
std::string CutToChars(std::string_view s, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only lead bytes count as characters, so the cut falls in front of one and never splits a
        // sequence. With maxChars 2, "aéb" (4 bytes) is cut when 'b' is met at index 3, which
        // leaves the 3 bytes of "aé".
        if (IsContinuation(static_cast<unsigned char>(s[i]))) continue;
        if (chars++ == maxChars) return std::string(s.substr(0, i));
    }
    return std::string(s);
}

std::string ValueOf(std::string_view raw) {
    std::string_view v = TrimBlanks(raw);
    // The size test matters for a lone double quote, which is front and back at once: without it,
    // size() - 2 would wrap around. Blanks inside the quotes survive because trimming came first,
    // and the quotes do not count towards the length limit.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return CutToChars(v, kIniMaxValueChars);
}

std::string ReadWholeFile(const std::filesystem::path& fileName) {
    std::error_code ec;
    // A missing file becomes empty text, from which Parse makes no sections, so each lookup yields
    // its default.
    if (!std::filesystem::exists(fileName, ec)) return {};
    // Tested separately because on some platforms opening a directory as a stream succeeds and
    // only reading from it fails.
    if (std::filesystem::is_directory(fileName, ec))
        throw Exception("Cannot read " + fileName.string() + ": it is a directory");
    std::ifstream in(fileName, std::ios::binary);
    if (!in.is_open())
        throw Exception("Cannot read " + fileName.string() + ": " +
                        std::generic_category().message(errno));
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw Exception("Cannot read " + fileName.string());
    return content;
}

}  // namespace

// The text read is a temporary that ends with this statement, so Parse copies every name, key and
// value it keeps.
TIniFile::TIniFile(const std::filesystem::path& fileName) { Parse(ReadWholeFile(fileName)); }

void TIniFile::Parse(std::string_view content) {
    if (content.starts_with(kUtf8Bom)) content.remove_prefix(kUtf8Bom.size());
    TSection* current = nullptr;
    while (!content.empty()) {
        const auto eol = content.find('\n');
        std::string_view raw = content.substr(0, eol);
        // The last line may lack a line feed; then the rest of the text is consumed, which ends
        // the loop.
        content.remove_prefix(eol == std::string_view::npos ? content.size() : eol + 1);
        if (raw.ends_with('\r')) raw.remove_suffix(1);

        // The encoding is chosen for each line separately, so one Latin-1 line does not change how
        // the others are read. A line holding the single byte E9 is not valid UTF-8 and becomes
        // "é" (C3 A9). The decoded string must outlive the views taken from it below.
        const std::string decoded = IsValidUtf8(raw) ? std::string(raw) : text::Latin1ToUtf8(raw);
        const std::string_view line = TrimBlanks(decoded);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;

        if (line.front() == '[') {
            const auto close = line.find(']');
            // A header without "]" is skipped and leaves the current section open, so the keys
            // after it still go there.
            if (close == std::string_view::npos) continue;
            const std::string_view name = TrimBlanks(line.substr(1, close - 1));
            auto found = std::find_if(sections_.begin(), sections_.end(),
                                      [&](const TSection& s) { return EqualsIgnoreCase(s.Name, name); });
            // emplace_back may move the sections and invalidate older pointers into the vector.
            // That does no harm to current, which is replaced in the same statement.
            current = found != sections_.end() ? &*found
                                                : &sections_.emplace_back(TSection{std::string(name), {}});
            continue;
        }

        const auto eq = line.find('=');
        // Keys ahead of the first section header belong to no section and are dropped.
        if (current == nullptr || eq == std::string_view::npos) continue;
        const std::string_view key = TrimBlanks(line.substr(0, eq));
        if (key.empty()) continue;
        // FindValue would stop at the first match anyway; this test also keeps repeated keys out
        // of what ReadSectionValues returns.
        const bool known = std::any_of(current->Entries.begin(), current->Entries.end(),
                                       [&](const TKeyValue& e) { return EqualsIgnoreCase(e.first, key); });
        // For "key=" the text after the sign is empty, and the empty value is stored. ReadString
        // then returns an empty string, not the default.
        if (!known) current->Entries.emplace_back(std::string(key), ValueOf(line.substr(eq + 1)));
    }
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
    auto found = std::find_if(sections_.begin(), sections_.end(),
                              [&](const TSection& s) { return EqualsIgnoreCase(s.Name, name); });
    return found == sections_.end() ? nullptr : &*found;
}

// The pointer refers into sections_ and stays valid as long as the object does, since the lists
// change only during construction.
const std::string* TIniFile::FindValue(std::string_view section, std::string_view key) const {
    const TSection* s = FindSection(section);
    if (s == nullptr) return nullptr;
    auto found = std::find_if(s->Entries.begin(), s->Entries.end(),
                              [&](const TKeyValue& e) { return EqualsIgnoreCase(e.first, key); });
    return found == s->Entries.end() ? nullptr : &found->second;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    const std::string* value = FindValue(section, key);
    return value ? *value : std::string(defaultValue);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) const {
    const std::string* value = FindValue(section, key);
    if (value == nullptr) return defaultValue;
    return ParseIniInteger(*value).value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    // Words such as "true" or "yes" are not integers, so they yield the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::vector<TIniFile::TKeyValue> TIniFile::ReadSectionValues(std::string_view section) const {
    const TSection* s = FindSection(section);
    return s ? s->Entries : std::vector<TKeyValue>{};
}

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
    bool negative = false;
    std::uint32_t base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with('$')) {
        base = 16;
        // A sign and a hexadecimal prefix exclude each other: in "-0x10" the text after the sign
        // is read as decimal, and the "x" makes the result empty.
        text.remove_prefix(1);
    } else if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;

    std::uint32_t value = 0;  // unsigned arithmetic wraps modulo 2^32
    for (char c : text) {
        const int digit = ascii::HexDigit(c);
        if (digit < 0 || static_cast<std::uint32_t>(digit) >= base) return std::nullopt;
        value = value * base + static_cast<std::uint32_t>(digit);
    }
    // Negation wraps as well: "-1" becomes 4294967295, which the cast below turns into -1.
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

}  // namespace quillon::appserver
