#pragma once
// TWebResponse: status, headers and body of one answer, sent chunked or buffered through the
// connection's TResponseSink, with the filters middleware puts in front of the body (for example
// a compressor). No Beast or Asio type appears here.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Stream.h"
#include "http/BodyBlocks.h"
#include "http/HeaderCollection.h"

namespace quillon::http {

// Where a response's bytes go. The HTTP layer implements it per connection; tests may supply
// their own. SendHeaders is called exactly once, before the first body byte of a chunked answer
// or at completion of a buffered one.
class TResponseSink {
public:
    virtual ~TResponseSink() = default;
    virtual void SendHeaders(int status, const THeaderCollection& headers, bool chunked) = 0;
    virtual void SendBody(const void* data, std::size_t size) = 0;  // after SendHeaders
    // The last chunk with the trailer fields (chunked; none for a buffered answer) / end of body.
    virtual void Finish(const THeaderCollection& trailers) = 0;
};

// Hook that middleware installs on a response: consulted when the headers are about to go out,
// it may change them and return a stream that takes the body bytes in front of `downstream`
// (for example a compressor), or nullptr to leave the body alone. `Finish` is called on the
// returned stream's owner at completion so it can flush.
class TResponseFilter {
public:
    virtual ~TResponseFilter() = default;
    virtual TOutStream* OnHeaders(int status, THeaderCollection& headers, bool chunked,
                                  std::int64_t contentLength, TOutStream& downstream) = 0;
    virtual void Finish() = 0;
};

class TWebResponse {
public:
    explicit TWebResponse(TResponseSink& sink);
    ~TWebResponse();
    TWebResponse(const TWebResponse&) = delete;
    TWebResponse& operator=(const TWebResponse&) = delete;

    int StatusCode() const noexcept { return status_; }
    void SetStatusCode(int status) noexcept { status_ = status; }

    // Setting a header replaces any earlier value of that name (case-insensitive).
    void SetHeader(std::string_view name, std::string_view value) { headers_.Set(name, value); }
    std::string Header(std::string_view name) const { return headers_.Value(name); }
    void RemoveHeader(std::string_view name) { headers_.Remove(name); }
    void ClearHeaders();
    const THeaderCollection& Headers() const noexcept { return headers_; }
    void SetContentType(std::string_view value) { SetHeader("Content-Type", value); }
    // A header that an error answer keeps: ClearHeaders, which comes before an error answer is
    // written, sets it again.
    void SetLastingHeader(std::string_view name, std::string_view value);
    // A field sent after the body of a chunked answer (announce it with "Trailer"); a buffered
    // answer sends none.
    void SetTrailer(std::string_view name, std::string_view value) { trailers_.Set(name, value); }
    const THeaderCollection& Trailers() const noexcept { return trailers_; }

    // Chunked mode: the headers go out with the first body byte and body bytes stream out in
    // chunks of at least 16384 bytes (except the last). Buffered mode: the body is collected and
    // sent with its Content-Length at completion.
    // SetChunked has no effect once the headers went out.
    void SetChunked(bool chunked);
    bool Chunked() const noexcept { return chunked_; }
    TOutStream& Body();
    bool HeadersSent() const noexcept { return headersSent_; }
    // Drops body bytes that have not gone out yet (an error answer replaces them).
    void ClearBody() noexcept { buffer_.Clear(); }

    // Filters are consulted in the order added; each one sees the stream of the one before as
    // its downstream, and they are finished in reverse order.
    void AddFilter(std::unique_ptr<TResponseFilter> filter);
    // Sends whatever has not gone out yet; later calls do nothing.
    void Complete();
    bool Completed() const noexcept { return completed_; }

private:
    class TBodyStream;
    class TChunkWriter;
    void WriteBody(const void* data, std::size_t size);
    void StartChunked();
    void SendBuffered();
    void FinishChunked();
    void FinishFilters();

    TResponseSink& sink_;
    int status_ = 400;
    THeaderCollection headers_;
    THeaderCollection lasting_;
    THeaderCollection trailers_;
    bool chunked_ = false;
    bool headersSent_ = false;
    bool completed_ = false;
    TBodyBlocks buffer_;  // buffered body, or chunked bytes written before the headers went out
    std::unique_ptr<TBodyStream> body_;
    std::unique_ptr<TChunkWriter> chunkWriter_;
    std::vector<std::unique_ptr<TResponseFilter>> filters_;
    TOutStream* filtered_ = nullptr;  // head of the filter chain once headers went out
};

}  // namespace quillon::http
