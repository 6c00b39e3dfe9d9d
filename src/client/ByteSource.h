#pragma once
// A body read piece by piece: the answer of a request as it arrives, or a copy of it in memory.

#include <cstddef>
#include <string>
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

// The first `limit` bytes of a body (all of it when shorter). It reads at most one byte beyond
// them, to tell whether the body goes on (Cut); the rest stays unread, so a body of any length,
// or a compressed one of any expansion, costs no more than the limit.
struct TBodyStart {
    std::string Bytes;
    bool Cut = false;
};
TBodyStart ReadStart(TByteSource& body, std::size_t limit);

}  // namespace quillon::client
