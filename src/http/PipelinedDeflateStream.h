#pragma once
// A zlib-format (RFC 1950) compressor that deflates on a thread of its own, so the producer of
// large answers (rows read from a database) keeps fetching while earlier data is compressed and
// sent. The bytes produced are one zlib stream, the same in meaning as TDeflateStream's.
//
// Written data is collected in blocks; a full block goes through a queue of at most two blocks
// to the compressor thread, which alone writes to the target from then on. Memory therefore stays
// at a few blocks whatever the amount written. The thread starts with the first full block, so an
// answer smaller than one block is compressed on the caller's thread without one.
//
// A failure of the target (the client went away) is raised to the producer, as the same
// exception, by its next Write or Finish. The thread never outlives the stream: the destructor
// stops it (dropping what was not compressed yet) when Finish was not called.

#include <cstddef>
#include <memory>

#include "common/Stream.h"
#include "http/ZlibStream.h"

namespace quillon::http {

class TPipelinedDeflateStream final : public TOutStream {
public:
    static constexpr std::size_t kDefaultBlockSize = 65536;

    // Raises quillon::Exception for a level outside kMinDeflateLevel..kMaxDeflateLevel.
    explicit TPipelinedDeflateStream(TOutStream& target, int level = kDefaultDeflateLevel,
                                     std::size_t blockSize = kDefaultBlockSize);
    ~TPipelinedDeflateStream() override;
    TPipelinedDeflateStream(const TPipelinedDeflateStream&) = delete;
    TPipelinedDeflateStream& operator=(const TPipelinedDeflateStream&) = delete;

    void Write(const void* data, std::size_t size) override;
    using TOutStream::Write;
    // Compresses what is left, writes the checksum and waits for the thread; later calls do
    // nothing, and writing after it is an error.
    void Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quillon::http
