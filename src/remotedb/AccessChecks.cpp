/*
 * Compares two texts without stopping at the first difference, and decides whether an address text
 * means the loopback interface. The address test turns the text into bytes, trying IPv4 first and
 * then IPv6, and judges only the bytes, so different spellings of one address get the same answer.
 * Text that neither parser accepts counts as not loopback.
 */
#include "remotedb/AccessChecks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quillon::remotedb {

namespace {

// Dotted-quad IPv4 text (exactly four decimal parts of at most three digits, each <= 255).
std::optional<std::array<std::uint8_t, 4>> ParseIPv4(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t part = 0; part < 4; ++part) {
        std::size_t digits = 0;
        unsigned value = 0;
        // Stopping at three digits keeps `value` at 999 or less; a fourth digit then fails below,
        // where a dot or the end of the text is expected.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        bytes[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
        if (part < 3) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return bytes;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// IPv6 text in any of its forms ("::" compression, an embedded dotted quad at the end).
std::optional<std::array<std::uint8_t, 16>> ParseIPv6(std::string_view text) {
    // Groups before "::" gather in `head` and those after it in `tail`, because the width of the
    // gap is known only once all groups are counted.
    std::array<std::uint16_t, 8> head{}, tail{};
    std::size_t headCount = 0, tailCount = 0;
    bool compressed = false;
    if (text.substr(0, 2) == "::") {
        compressed = true;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        auto& groups = compressed ? tail : head;
        auto& count = compressed ? tailCount : headCount;
        if (headCount + tailCount >= 8) return std::nullopt;
        std::size_t end = text.find(':');
        std::string_view group = text.substr(0, end);
        if (group.find('.') != std::string_view::npos) {
            auto v4 = ParseIPv4(group);
            // A dotted quad fills two groups, so it must be the last part and find at most six
            // groups taken.
            if (!v4 || end != std::string_view::npos || headCount + tailCount > 6) return std::nullopt;
            groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            break;
        }
        if (group.empty() || group.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : group) {
            int digit = HexValue(c);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups[count++] = static_cast<std::uint16_t>(value);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
        // One separator is already removed, so a colon here completes a "::". A second "::" is
        // refused because the split of zeros between the two gaps would be ambiguous; a single
        // colon at the end is refused too.
        if (!text.empty() && text.front() == ':') {
            if (compressed) return std::nullopt;
            compressed = true;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return std::nullopt;
        }
    }
    // "::" has to stand for at least one zero group, which leaves room for seven written ones.
    if (compressed ? headCount + tailCount > 7 : headCount != 8) return std::nullopt;
    std::array<std::uint16_t, 8> groups{};
    std::copy_n(head.begin(), headCount, groups.begin());
    // Aligns the tail to the end: for "fe80::1" the 1 lands in group 7, and groups 1 to 6 stay
    // zero.
    std::copy_n(tail.begin(), tailCount, groups.begin() + static_cast<std::ptrdiff_t>(8 - tailCount));
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    return bytes;
}

}  // namespace

bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept {
    const std::size_t length = std::max(a.size(), b.size());
    // Size counts as a difference of its own: the loop pads the shorter text with zeros, so "a"
    // would otherwise equal "a" followed by a zero byte.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        // OR keeps every differing bit, so a later match cannot clear an earlier mismatch.
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

bool IsLoopbackAddress(std::string_view address) noexcept {
    if (auto v4 = ParseIPv4(address)) return (*v4)[0] == 127;
    auto v6 = ParseIPv6(address);
    if (!v6) return false;
    const auto& b = *v6;
    const bool zeroPrefix = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
    if (!zeroPrefix) return false;
    if (b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0) return b[15] == 1;  // ::1
    return b[10] == 0xFF && b[11] == 0xFF && b[12] == 127;  // ::ffff:127.x.x.x
}

}  // namespace quillon::remotedb
