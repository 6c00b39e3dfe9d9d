#pragma once
// Whole-stream deflate compression in front of another byte sink: zlib format (RFC 1950) for
// the "deflate" encoding, gzip format (RFC 1952) for "gzip"; default level, 15-bit window,
// memory level 8, default strategy.

#include <memory>

#include "common/Stream.h"

namespace quillon::http {

enum class TZlibFormat { Zlib, Gzip };

class TDeflateStream final : public TOutStream {
public:
    explicit TDeflateStream(TOutStream& target, TZlibFormat format = TZlibFormat::Zlib);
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
