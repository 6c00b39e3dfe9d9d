#pragma once
// The uncompressed bytes of a "deflate" answer (a zlib stream, RFC 1950), read as they arrive.
// A stream that is corrupt or ends before its checksum raises EConnectionError, so a cut answer
// is never taken for a complete one.

#include <memory>
#include <string>

#include "client/ByteSource.h"

namespace quillon::client {

class TInflateSource final : public TByteSource {
public:
    explicit TInflateSource(TByteSource& compressed);
    ~TInflateSource() override;
    TInflateSource(const TInflateSource&) = delete;
    TInflateSource& operator=(const TInflateSource&) = delete;

    std::size_t Read(char* out, std::size_t size) override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The body itself, or its uncompressed form (kept in `holder`) when the answer's
// "content-encoding" is "deflate".
TByteSource& Uncompressed(TByteSource& body, const std::string& contentEncoding,
                          std::unique_ptr<TInflateSource>& holder);

}  // namespace quillon::client
