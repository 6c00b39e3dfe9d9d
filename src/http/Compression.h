#pragma once
// Response compression: negotiates gzip or deflate from "Accept-Encoding" and compresses
// answers whose type, caching and length allow it once their headers are about to go out.

#include <cstdint>
#include <string>
#include <string_view>

#include "http/WebModule.h"

namespace quillon::http {

// "gzip", "deflate", "identity", or "" when nothing is acceptable (or the header is empty).
// Candidates gzip, deflate, identity in that order; a match by name beats a match by "*",
// then the higher q wins, then the earlier candidate; the winner counts only with q > 0.
// A q that is not a number between 0 and 1 counts as 1.
std::string NegotiateEncoding(std::string_view acceptEncoding);

// Whether an answer with these headers and length (-1: unknown) may be compressed.
bool IsCompressible(const THeaderCollection& headers, std::int64_t contentLength, std::int64_t threshold);

// "Vary" after adding "Accept-Encoding" (kept as it is when "*" or already listed).
std::string VaryWithAcceptEncoding(std::string_view vary);

class TCompressionMiddleware final : public TMiddleware {
public:
    explicit TCompressionMiddleware(std::int64_t threshold = 1024) : threshold_(threshold) {}
    void Process(TWebContext& context, const std::function<void()>& next) override;

private:
    std::int64_t threshold_;
};

}  // namespace quillon::http
