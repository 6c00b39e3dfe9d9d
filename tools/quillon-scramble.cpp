// quillon-scramble: turns a clear-text password (one line of UTF-8 on stdin) into the value to
// write after "Password=" or "DbPassword=" in connect.ini.
//
// Exit status 0 with the value on stdout; 1 with a message on stderr when the password cannot be
// stored so that the service reads it back unchanged.

#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

#include "appserver/IniFile.h"
#include "appserver/Scramble.h"
#include "common/Ascii.h"
#include "text/Unicode.h"

namespace {

std::size_t CodePoints(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

bool IsEdgeBlankOrQuote(char c) { return quillon::ascii::IsBlank(c) || c == '"'; }

int Refuse(std::string_view why) {
    std::cerr << "quillon-scramble: " << why << "\n";
    return 1;
}

}  // namespace

int main() {
    std::string clear;
    if (!std::getline(std::cin, clear)) clear.clear();
    if (clear.ends_with('\r')) clear.pop_back();

    // Scrambling keeps 8 bits per character: anything else would not come back unchanged.
    if (quillon::text::Latin1ToUtf8(quillon::text::Utf8ToLatin1(clear)) != clear)
        return Refuse("the password must be UTF-8 text of characters up to U+00FF; "
                      "others lose their high bits when scrambled");

    const std::string scrambled = quillon::appserver::ScrambleText(clear);
    if (scrambled.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return Refuse("the scrambled password would hold a line break or NUL, which connect.ini "
                      "cannot keep; choose another password");
    if (CodePoints(scrambled) > quillon::appserver::kIniMaxValueChars)
        return Refuse("the password is longer than the " +
                      std::to_string(quillon::appserver::kIniMaxValueChars) + " characters connect.ini keeps");

    // The INI reader trims blanks and removes one pair of quotes: a pair of our own keeps both.
    const bool quote = !scrambled.empty() &&
                       (IsEdgeBlankOrQuote(scrambled.front()) || IsEdgeBlankOrQuote(scrambled.back()));
    std::cout << (quote ? "\"" + scrambled + "\"" : scrambled) << "\n";
    return std::cout.good() ? 0 : 1;
}
