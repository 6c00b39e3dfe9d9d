#pragma once
// Whole-stream deflate compression in front of another byte sink: zlib format (RFC 1950) for
// the "deflate" encoding, gzip format (RFC 1952) for "gzip"; 15-bit window, memory level 8,
// default strategy, and zlib's default level unless another is asked for.

#include <memory>

#include "common/Stream.h"

namespace quillon::http {

enum class TZlibFormat { Zlib, Gzip };

// zlib's own level numbers: -1 is its default (6), 0 stores without compressing, 9 is the best.
inline constexpr int kDefaultDeflateLevel = -1;
inline constexpr int kMinDeflateLevel = -1;
inline constexpr int kMaxDeflateLevel = 9;
constexpr bool IsDeflateLevel(int level) noexcept { return level >= kMinDeflateLevel && level <= kMaxDeflateLevel; }
// Raises quillon::Exception when `level` is not one of them.
void CheckDeflateLevel(int level);

class TDeflateStream final : public TOutStream {
public:
    // Raises quillon::Exception for a level outside kMinDeflateLevel..kMaxDeflateLevel.
    explicit TDeflateStream(TOutStream& target, TZlibFormat format = TZlibFormat::Zlib,
                            int level = kDefaultDeflateLevel);
    ~TDeflateStream() override;
    TDeflateStream(const TDeflateStream&) = delete;
    TDeflateStream& operator=(const TDeflateStream&) = delete;

    // Compressed bytes reach the target as zlib produces them, not all at the end.
    void Write(const void* data, std::size_t size) override;
    using TOutStream::Write;
    // Writes the rest of the compressed data and the checksum; later calls do nothing, and
    // writing after it is an error.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quillon::http
