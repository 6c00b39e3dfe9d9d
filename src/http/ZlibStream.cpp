/*
 * Compresses written bytes with zlib and passes the output on to the target sink in pieces of up
 * to 16384 bytes. Write and Finish both go through Pump, which drives one z_stream held for the
 * object's lifetime. Finish has to be called before destruction: the destructor only frees zlib's
 * state, so the output would lack its end.
 */
#include "http/ZlibStream.h"

#include <zlib.h>

#include <array>
#include <limits>
#include <string>

#include "common/Exception.h"

namespace quillon::http {

struct TDeflateStream::State {
    explicit State(TOutStream& out) : target(out) {}

    // Feeds `input` through deflate with `flush` and hands every produced byte to the target.
    void Pump(const unsigned char* input, std::size_t size, int flush) {
        // Runs once even for size 0, so that Finish can drive deflate without input.
        do {
            const auto step = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
            stream.next_in = const_cast<unsigned char*>(input);
            stream.avail_in = step;
            input += step;
            size -= step;
            // Only the last piece carries the caller's flush: with a 32-bit uInt, 5 GiB goes in as
            // 4294967295 bytes without it, then 1073741825 with it.
            const int stepFlush = size == 0 ? flush : Z_NO_FLUSH;
            int result;
            do {
                stream.next_out = output.data();
                stream.avail_out = static_cast<uInt>(output.size());
                result = deflate(&stream, stepFlush);
                // Z_BUF_ERROR is no failure: it comes back when the previous call exactly filled
                // the output and nothing was left.
                if (result == Z_STREAM_ERROR) throw Exception("Compression failed");
                target.Write(output.data(), output.size() - stream.avail_out);
            } while (stream.avail_out == 0 || (stepFlush == Z_FINISH && result != Z_STREAM_END));
        } while (size > 0);
    }

    TOutStream& target;
    z_stream stream{};
    std::array<unsigned char, 16384> output{};
    bool finished = false;
};

static_assert(kDefaultDeflateLevel == Z_DEFAULT_COMPRESSION && kMaxDeflateLevel == Z_BEST_COMPRESSION);

void CheckDeflateLevel(int level) {
    if (!IsDeflateLevel(level)) throw Exception("Invalid compression level " + std::to_string(level));
}

TDeflateStream::TDeflateStream(TOutStream& target, TZlibFormat format, int level)
    : state_(std::make_unique<State>(target)) {
    CheckDeflateLevel(level);
    const int windowBits = format == TZlibFormat::Gzip ? 15 + 16 : 15;
    if (deflateInit2(&state_->stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw Exception("Could not start the compressor");
    }
}

TDeflateStream::~TDeflateStream() { deflateEnd(&state_->stream); }

void TDeflateStream::Write(const void* data, std::size_t size) {
    if (state_->finished) throw Exception("Write after the end of the compressed stream");
    if (size == 0) return;
    state_->Pump(static_cast<const unsigned char*>(data), size, Z_NO_FLUSH);
}

void TDeflateStream::Finish() {
    if (state_->finished) return;
    // Set first, so that a Finish that threw is not run again.
    state_->finished = true;
    state_->Pump(nullptr, 0, Z_FINISH);
}

}  // namespace quillon::http
