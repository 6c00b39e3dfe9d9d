#pragma once
// A body read piece by piece: the answer of a request as it arrives, or a copy of it in memory.

#include <cstddef>
#include <string_view>

namespace quillon::client {

class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Up to `size` bytes into `out`; 0 only at the end of the body.
    virtual std::size_t Read(char* out, std::size_t size) = 0;
};

// A body already held in memory (tests, documents).
class TMemorySource final : public TByteSource {
public:
    explicit TMemorySource(std::string_view bytes) noexcept : bytes_(bytes) {}
    std::size_t Read(char* out, std::size_t size) override;

private:
    std::string_view bytes_;
};

}  // namespace quillon::client
