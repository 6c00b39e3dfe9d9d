#pragma once
// UTF-8 / UTF-16 conversions. Invalid UTF-8 input is decoded with each bad byte taken as the
// character of the same number (Latin-1), so nothing is dropped and no error is raised; this keeps
// scrambled 8-bit values and legacy texts intact.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::text {

std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// UTF-16LE bytes of a UTF-8 text, as written in rows and wide-memo contents.
std::string Utf8ToUtf16LEBytes(std::string_view utf8);
// The same into `out`, which has room for `capacityUnits` code units (2 bytes each): writes at most
// that many and returns how many the whole text needs, so a caller refuses a text that does not
// fit instead of cutting it.
std::size_t Utf8ToUtf16LEInto(std::string_view utf8, std::uint8_t* out, std::size_t capacityUnits) noexcept;
// The length in bytes of the valid UTF-8 sequence that starts at s[i] (i < s.size()), or 0 when the
// byte there starts none.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) noexcept;
// Number of UTF-16 code units the text needs.
std::size_t Utf16Length(std::string_view utf8);
// Text of 8-bit characters (each byte one code point 0..255) as UTF-8, and back: characters above
// 255 lose their high bits, as the scrambling of stored passwords does.
std::string Latin1ToUtf8(std::string_view latin1);
std::string Utf8ToLatin1(std::string_view utf8);

}  // namespace quillon::text
