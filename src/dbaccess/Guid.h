#pragma once
// 128-bit identifiers: interface identifiers, GUID parameters, and the random ids of remote
// databases and statements.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Ascii.h"

namespace quillon::dbaccess {

struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0, D3 = 0;
    std::array<std::uint8_t, 8> D4{};

    bool operator==(const TGUID&) const = default;

    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case, no braces) at compile time.
    static constexpr TGUID FromLiteral(std::string_view s);

    // The 38-character braced form "{...}" only, hex digits of either case; nullopt otherwise.
    static std::optional<TGUID> ParseBraced(std::string_view s);
    // From the in-memory form: 16 bytes, first three groups little-endian.
    static TGUID FromBytes(const std::uint8_t* bytes);

    std::string ToString() const;        // 36 characters, upper case, no braces
    std::string ToBracedString() const;  // 38 characters, upper case, "{...}"
};

// A new random GUID from the cryptographic random source, as 36 upper-case characters.
std::string NewGuidString();

constexpr TGUID TGUID::FromLiteral(std::string_view s) {
    auto num = [&](std::size_t pos, std::size_t n) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = v * 16 + static_cast<std::uint32_t>(ascii::HexDigit(s[pos + i]));
        return v;
    };
    TGUID g;
    g.D1 = num(0, 8);
    g.D2 = static_cast<std::uint16_t>(num(9, 4));
    g.D3 = static_cast<std::uint16_t>(num(14, 4));
    g.D4[0] = static_cast<std::uint8_t>(num(19, 2));
    g.D4[1] = static_cast<std::uint8_t>(num(21, 2));
    for (std::size_t i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<std::uint8_t>(num(24 + 2 * i, 2));
    return g;
}

}  // namespace quillon::dbaccess
