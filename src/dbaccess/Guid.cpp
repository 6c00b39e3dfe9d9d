#include "dbaccess/Guid.h"

#include <openssl/rand.h>

#include <cstdio>

#include "common/Exception.h"

namespace quillon::dbaccess {

namespace {

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<TGUID> TGUID::ParseBraced(std::string_view s) {
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return std::nullopt;
    std::string_view body = s.substr(1, 36);
    for (std::size_t i = 0; i < body.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? body[i] != '-' : HexValue(body[i]) < 0) return std::nullopt;
    }
    return FromLiteral(body);
}

TGUID TGUID::FromBytes(const std::uint8_t* b) {
    TGUID g;
    g.D1 = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    g.D2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    g.D3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    for (std::size_t i = 0; i < 8; ++i) g.D4[i] = b[8 + i];
    return g;
}

std::string TGUID::ToString() const {
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(D1), static_cast<unsigned>(D2), static_cast<unsigned>(D3),
                  D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
    return buf;
}

std::string TGUID::ToBracedString() const {
    std::string text = ToString();
    text.insert(text.begin(), '{');
    text.push_back('}');
    return text;
}

std::string NewGuidString() {
    std::uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw Exception("The random source failed to produce an identifier");
    }
    // Version 4, variant 1: the ids look like any other random GUID.
    bytes[7] = static_cast<std::uint8_t>((bytes[7] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return TGUID::FromBytes(bytes).ToString();
}

}  // namespace quillon::dbaccess
