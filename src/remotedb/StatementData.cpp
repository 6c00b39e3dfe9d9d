// How a statement's answer body goes out: deflated or not, streamed in chunks or buffered and
// sent with its length.

#include <algorithm>

#include "common/Ascii.h"
#include "http/PipelinedDeflateStream.h"
#include "remotedb/RemoteDBModule.h"

namespace quillon::remotedb {

namespace {

constexpr std::size_t CopyBlockSize = 1048576;

// Compression runs on a thread of its own, so rows are fetched while earlier ones are deflated.
void WriteDeflated(TOutStream& target, int level, const TCustomRemoteDBModule::TDataWriter& writer) {
    http::TPipelinedDeflateStream compressor(target, level);
    try {
        writer(compressor);
    } catch (...) {
        // The client reads the error record only from a complete zlib stream.
        try {
            compressor.Finish();
        } catch (...) {
            // The writer's error is the one to report; the target has failed as well.
        }
        throw;
    }
    compressor.Finish();
}

}  // namespace

void TCustomRemoteDBModule::SetDeflateLevel(int value) {
    http::CheckDeflateLevel(value);
    FDeflateLevel = value;
}

void TCustomRemoteDBModule::SendStatementData(http::TWebContext& context, const TDataWriter& writer) {
    const auto& request = context.Request();
    auto& response = context.Response();
    const bool deflate = ascii::EqualsIgnoreCase(request.Header("accept-encoding"), "deflate");
    const bool chunked = ascii::EqualsIgnoreCase(request.Header("te"), "chunked");
    response.SetChunked(chunked);

    // Chunked answers stream straight into the response; buffered ones are collected first, so a
    // failure can still become a plain 500 before any header has gone out.
    TMemoryStream buffer;
    TOutStream& target = chunked ? response.Body() : buffer;
    if (deflate) {
        response.SetHeader("content-encoding", "deflate");
        WriteDeflated(target, FDeflateLevel, writer);
    } else {
        writer(target);
    }
    if (chunked) return;

    // The HTTP layer sends a buffered body with its length as the content length.
    const std::string& bytes = buffer.Bytes();
    for (std::size_t offset = 0; offset < bytes.size(); offset += CopyBlockSize)
        response.Body().Write(bytes.data() + offset, std::min(CopyBlockSize, bytes.size() - offset));
}

}  // namespace quillon::remotedb
