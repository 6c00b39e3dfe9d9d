#include "remotedb/ResultOutput.h"

#include <algorithm>
#include <exception>

#include "common/Ascii.h"
#include "http/PipelinedDeflateStream.h"
#include "remotedb/DataWriter.h"

namespace quillon::remotedb {

namespace {

constexpr std::size_t kCopyBlockSize = 1048576;

// Reports the writer's failure in-band before raising it again.
void WriteWithErrorRecord(TOutStream& stream, const TResultOutput::TWriter& writer) {
    try {
        writer(stream);
    } catch (const std::exception& error) {
        WriteError(stream, error);
        throw;
    }
}

}  // namespace

TResultOutput::TResultOutput(http::TWebContext& context, int deflateLevel)
    : response_(context.Response()),
      deflateLevel_(deflateLevel),
      deflate_(ascii::EqualsIgnoreCase(context.Request().Header("accept-encoding"), "deflate")),
      chunked_(ascii::EqualsIgnoreCase(context.Request().Header("te"), "chunked")) {
    response_.SetChunked(chunked_);
    if (deflate_) response_.SetHeader("content-encoding", "deflate");
}

void TResultOutput::Send(const TWriter& writer) {
    // Chunked answers stream straight into the response; buffered ones are collected first, so a
    // failure can still become a plain 500 before any header has gone out.
    TMemoryStream buffer;
    TOutStream& target = chunked_ ? response_.Body() : buffer;
    if (deflate_)
        SendDeflated(target, writer);
    else
        WriteWithErrorRecord(target, writer);
    if (chunked_) return;

    // The HTTP layer sends a buffered body with its length as the content length.
    const std::string& bytes = buffer.Bytes();
    for (std::size_t offset = 0; offset < bytes.size(); offset += kCopyBlockSize)
        response_.Body().Write(bytes.data() + offset, std::min(kCopyBlockSize, bytes.size() - offset));
}

// Compression runs on a thread of its own, so rows are fetched while earlier ones are deflated.
void TResultOutput::SendDeflated(TOutStream& target, const TWriter& writer) {
    http::TPipelinedDeflateStream compressor(target, deflateLevel_);
    try {
        WriteWithErrorRecord(compressor, writer);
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

}  // namespace quillon::remotedb
