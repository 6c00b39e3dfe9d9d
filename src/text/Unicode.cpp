/*
 * Converts between UTF-8, UTF-16 and Latin-1, one code point at a time. DecodeUtf8 reads all UTF-8
 * input and advances the caller's index by at least one byte, so the loops built on it end.
 * ForEachUtf16Unit sits on top of it and hands code units to a callback, which lets the string,
 * byte, buffer and counting variants share the same surrogate split. In the other direction
 * AppendUtf8 does the encoding.
 */
#include "text/Unicode.h"

namespace quillon::text {

namespace {

// Decodes one code point at s[i]; a byte that does not start a valid sequence counts as the
// Latin-1 character of the same number.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto bits = [&](std::size_t k) { return static_cast<char32_t>(s[i + k] & 0x3F); };
    if (b0 < 0x80) { i += 1; return b0; }
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
        i += 2; return c;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
        // Overlong forms (E0 80 80) and encoded surrogates (ED A0 80) fail here and fall through
        // to the end, where only the first byte is consumed; the bytes after it are then decoded
        // on their own.
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) { i += 3; return c; }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        char32_t c = (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        // A lead byte of F4 can still exceed Unicode: F4 90 80 80 gives 0x110000 and is refused.
        if (c >= 0x10000 && c <= 0x10FFFF) { i += 4; return c; }
    }
    i += 1;
    return b0;
}

// Encodes whatever it is given without checking for surrogates or the upper limit, so callers must
// pass valid code points, as Utf16ToUtf8 does by replacing lone surrogates first.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template <class Emit>
void ForEachUtf16Unit(std::string_view utf8, Emit emit) {
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = DecodeUtf8(utf8, i);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which splits into D83D (0x3D above the low ten bits) and
            // DE00 (0x200 in them).
            c -= 0x10000;
            emit(static_cast<char16_t>(0xD800 + (c >> 10)));
            emit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            emit(static_cast<char16_t>(c));
        }
    }
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) noexcept {
    std::size_t next = i;
    const char32_t c = DecodeUtf8(s, next);
    // A one-byte step with a value from 0x80 up can only be the Latin-1 fallback, since valid
    // non-ASCII characters take two bytes or more.
    return next - i == 1 && c >= 0x80 ? 0 : next - i;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // The byte count is enough room: no sequence yields more units than it has bytes, four bytes
    // giving two units.
    out.reserve(utf8.size());
    ForEachUtf16Unit(utf8, [&](char16_t u) { out += u; });
    return out;
}

std::string Utf8ToUtf16LEBytes(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    ForEachUtf16Unit(utf8, [&](char16_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    });
    return out;
}

std::size_t Utf8ToUtf16LEInto(std::string_view utf8, std::uint8_t* out, std::size_t capacityUnits) noexcept {
    std::size_t n = 0;
    ForEachUtf16Unit(utf8, [&](char16_t u) {
        // Counting goes on after the buffer is full, so a result above capacityUnits means the
        // text was cut, possibly between the halves of a surrogate pair.
        if (n < capacityUnits) {
            out[2 * n] = static_cast<std::uint8_t>(u & 0xFF);
            out[2 * n + 1] = static_cast<std::uint8_t>(u >> 8);
        }
        ++n;
    });
    return n;
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t n = 0;
    ForEachUtf16Unit(utf8, [&](char16_t) { ++n; });
    return n;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra ++i then skips the low
            // half.
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    // Without the cast a negative char would turn into a huge char32_t instead of 128..255.
    for (char ch : latin1) AppendUtf8(out, static_cast<unsigned char>(ch));
    return out;
}

std::string Utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // U+20AC becomes AC. A byte that is not valid UTF-8 decodes to itself and so passes through
    // unchanged.
    for (std::size_t i = 0; i < utf8.size();) out += static_cast<char>(DecodeUtf8(utf8, i) & 0xFF);
    return out;
}

}  // namespace quillon::text
