#include "remotedb/ResultOutput.h"

#include <exception>
#include <optional>
#include <string>

#include "common/Ascii.h"
#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "http/PipelinedDeflateStream.h"
#include "remotedb/DataWriter.h"
#include "remotedb/ErrorAnswer.h"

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

// The memory a buffered answer holds, up to its limit.
class TBoundedStream final : public TOutStream {
public:
    TBoundedStream(TOutStream& target, std::uint64_t limit) : target_(target), limit_(limit) {}
    void Write(const void* data, std::size_t size) override {
        if (size > limit_ - held_)
            throw Exception("The answer is larger than the limit of " + std::to_string(limit_) +
                            " bytes for an answer that is not streamed (MaxBufferedAnswer); ask for a chunked "
                            "answer (\"te: chunked\") to receive it.", "Exception", error_code::kAnswerTooLarge);
        held_ += size;
        target_.Write(data, size);
    }
    using TOutStream::Write;

private:
    TOutStream& target_;
    const std::uint64_t limit_;
    std::uint64_t held_ = 0;
};

}  // namespace

TResultOutput::TResultOutput(http::TWebContext& context, int deflateLevel, std::uint64_t maxBuffered)
    : response_(context.Response()),
      deflateLevel_(deflateLevel),
      maxBuffered_(maxBuffered),
      deflate_(ascii::EqualsIgnoreCase(context.Request().Header("accept-encoding"), "deflate")),
      chunked_(ascii::EqualsIgnoreCase(context.Request().Header("te"), "chunked")) {
    response_.SetChunked(chunked_);
    if (chunked_) AnnounceTrailers(response_);
    if (deflate_) response_.SetHeader("content-encoding", "deflate");
}

void TResultOutput::Send(const TWriter& writer) {
    // A buffered answer is collected in the response itself, which sends nothing before it is
    // complete: a failure still becomes a plain 500 that replaces what was written.
    std::optional<TBoundedStream> bounded;
    if (!chunked_ && maxBuffered_ != 0) bounded.emplace(response_.Body(), maxBuffered_);
    TOutStream& target = bounded ? static_cast<TOutStream&>(*bounded) : response_.Body();
    if (deflate_)
        SendDeflated(target, writer);
    else
        WriteWithErrorRecord(target, writer);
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
