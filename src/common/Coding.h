#pragma once
// Fixed-width little-endian integers: the one home of byte order for the wire formats and GUIDs.
// Put* append to a string buffer; Encode* write into raw bytes; Decode* read from raw bytes. The
// caller guarantees the bytes are there (readers check lengths before they decode).

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace quillon::coding {

template <typename T>
inline void EncodeFixed(char* dst, T value) noexcept {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        dst[i] = static_cast<char>(v & 0xFF);
        if constexpr (sizeof(T) > 1) v = static_cast<U>(v >> 8);
    }
}

template <typename T>
inline T DecodeFixed(const char* src) noexcept {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) {
        if constexpr (sizeof(T) > 1) v = static_cast<U>(v << 8);
        v = static_cast<U>(v | static_cast<unsigned char>(src[i]));
    }
    return static_cast<T>(v);
}

template <typename T>
inline void PutFixed(std::string& dst, T value) {
    char buf[sizeof(T)];
    EncodeFixed(buf, value);
    dst.append(buf, sizeof(T));
}

// IEEE doubles travel as the little-endian bytes of their 64-bit pattern.
inline void PutDouble(std::string& dst, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutFixed(dst, bits);
}

inline double DecodeDouble(const char* src) noexcept {
    const std::uint64_t bits = DecodeFixed<std::uint64_t>(src);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace quillon::coding
