#pragma once
// TResultOutput: the answer chain of the data commands ("fields", "open", "openfields"). The
// client picks the shape with "accept-encoding: deflate" and "te: chunked":
//
//   statement ──> error record ──> [deflate] ──> chunked:  response body, streamed in chunks
//   (fields,      (on failure,     (zlib, on a             as rows arrive; a failure stays in
//    rows)         after what       thread of its own)      band: 200 with the error record
//                  went before)                   buffered: memory ──> response body with its
//                                                           length; a failure is answered 500
//
// The error record is written into the chain like any other bytes, so a deflated answer carries
// it inside a complete zlib stream. A buffered answer discards it together with its rows: the
// plain 500 answer replaces them before any header has gone out. A buffered answer is bounded:
// the write that would take the memory it holds past the limit stops the statement with an error
// that names the limit (the bytes counted are those held, after deflate).

#include <cstdint>
#include <functional>

#include "common/Stream.h"
#include "http/WebContext.h"

namespace quillon::remotedb {

class TResultOutput {
public:
    // Produces the answer body on the stream it is given.
    using TWriter = std::function<void(TOutStream&)>;

    // Reads the client's choice from the request and sets the response's mode and
    // "content-encoding" accordingly. `maxBuffered` bounds a buffered answer (0: no bound).
    TResultOutput(http::TWebContext& context, int deflateLevel, std::uint64_t maxBuffered);

    // Runs `writer` through the chain. On failure the error record follows what it wrote, the
    // chain is closed, and the error is raised again.
    void Send(const TWriter& writer);

private:
    void SendDeflated(TOutStream& target, const TWriter& writer);

    http::TWebResponse& response_;
    int deflateLevel_;
    std::uint64_t maxBuffered_;
    bool deflate_;
    bool chunked_;
};

}  // namespace quillon::remotedb
