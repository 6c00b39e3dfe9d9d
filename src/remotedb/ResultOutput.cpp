#include "remotedb/ResultOutput.h"

#include <exception>

#include "common/Ascii.h"
#include "http/PipelinedDeflateStream.h"
#include "remotedb/DataWriter.h"

namespace quillon::remotedb {

namespace {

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
    // A buffered answer is collected in the response itself, which sends nothing before it is
    // complete: a failure still becomes a plain 500 that replaces what was written.
    if (deflate_)
        SendDeflated(response_.Body(), writer);
    else
        WriteWithErrorRecord(response_.Body(), writer);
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
