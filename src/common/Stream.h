#pragma once
// Byte sinks. Response bodies, the deflate compressor and in-memory buffers all look like this,
// so the writers of result data never know where their bytes go.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Coding.h"

namespace quillon {

class TOutStream {
public:
    virtual ~TOutStream() = default;
    virtual void Write(const void* data, std::size_t size) = 0;

    void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
    void WriteInt32(std::int32_t v) {
        char b[sizeof v];
        coding::EncodeFixed(b, v);
        Write(b, sizeof b);
    }
    void WriteUInt8(std::uint8_t v) { Write(&v, 1); }
};

// Collects everything written into one string.
class TMemoryStream final : public TOutStream {
public:
    void Write(const void* data, std::size_t size) override {
        bytes_.append(static_cast<const char*>(data), size);
    }
    using TOutStream::Write;
    const std::string& Bytes() const noexcept { return bytes_; }
    std::string& Bytes() noexcept { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace quillon
