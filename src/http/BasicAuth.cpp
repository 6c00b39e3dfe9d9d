/*
 * Reads the user name and password from a request's Basic header and compares texts without
 * stopping at the first difference. Extraction checks the scheme word, decodes the rest and splits
 * it at the first colon; judging the credentials is left to the caller. No state is kept between
 * calls.
 */
#include "http/BasicAuth.h"

#include <algorithm>

#include "common/Ascii.h"

namespace quillon::http {

namespace {

int Base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept {
    const std::size_t length = std::max(a.size(), b.size());
    // Unequal lengths count as a difference up front: the shorter text is read as zeros past its
    // end, so "a" and "a" plus a NUL byte would otherwise match.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // A third "=" stays among the digits and is refused there, so "A===" is no value.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const auto digits = text.substr(0, text.size() - padding);
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (char c : digits) {
        const int value = Base64Value(c);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        // For "TWFu" bitCount runs 6, 12 to 4, 10 to 2, 8 to 0, which writes the three bytes
        // "Man".
        if (bitCount >= 8) {
            bitCount -= 8;
            out.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
        }
    }
    return out;
}

bool ExtractBasicCredentials(const TWebRequest& request, std::string& user, std::string& password) {
    // Cleared first, so each early return leaves both empty.
    user.clear();
    password.clear();
    const std::string header = request.Header("authorization");
    if (header.size() < 6 || !ascii::EqualsIgnoreCase(std::string_view(header).substr(0, 6), "Basic ")) return false;
    const auto decoded = DecodeBase64(std::string_view(header).substr(6));
    if (!decoded) return false;
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return false;
    user = decoded->substr(0, colon);
    password = decoded->substr(colon + 1);
    return true;
}

}  // namespace quillon::http
