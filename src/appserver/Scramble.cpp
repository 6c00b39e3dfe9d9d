/*
 * Converts to one byte per character, applies the key to each byte and converts back, so the
 * result is valid UTF-8.
 */
#include "appserver/Scramble.h"

#include "text/Unicode.h"

#ifndef QUILLON_SCRAMBLE_KEY
#error "QUILLON_SCRAMBLE_KEY must be set by the build (CMake cache variable of the same name)"
#endif

namespace quillon::appserver {

namespace {
// A zero key would leave the text unchanged, and a larger one would lose bits in kKey.
static_assert(QUILLON_SCRAMBLE_KEY > 0 && QUILLON_SCRAMBLE_KEY <= 0xFF,
              "QUILLON_SCRAMBLE_KEY must be a non-zero 8-bit value");
constexpr unsigned char kKey = QUILLON_SCRAMBLE_KEY;
}  // namespace

std::string ScrambleText(std::string_view text) {
    std::string bytes = text::Utf8ToLatin1(text);
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ kKey);
    return text::Latin1ToUtf8(bytes);
}

}  // namespace quillon::appserver
