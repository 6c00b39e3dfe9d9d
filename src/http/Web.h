#pragma once
// What a module sees of one HTTP exchange: the request (method, headers, path segments, body,
// peer address), the response (status, headers, body stream, chunked or buffered) and the module
// base class with its middleware. No Beast or Asio type appears here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Stream.h"

namespace quillon::http {

enum class THttpMethod { Get, Post, Put, Delete, Head, Patch, Options, Other };

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// ASCII case-insensitive comparison, used for header names and protocol tokens.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept;
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
// Strips leading and trailing blanks and control characters, as header values are stored.
std::string TrimHeaderValue(std::string_view s);
// Path of a request target (or base URL) without query and fragment, split at "/", empty parts
// dropped, each part percent-decoded (a malformed escape stays as written).
std::vector<std::string> SplitPathSegments(std::string_view target);

class TWebRequest {
public:
    TWebRequest() = default;
    // `methodToken` as on the request line; `target` the request URL (path and query).
    TWebRequest(std::string methodToken, std::string target, THeaderList headers, std::string body,
                std::string remoteAddress);

    // The method after the override headers (HTTP layer rules): upper-cased token, and for a
    // POST the first non-empty of "X-HTTP-Method-Override", "X-HTTP-Method", "X-METHOD-OVERRIDE".
    THttpMethod Method() const noexcept { return method_; }
    const std::string& MethodName() const noexcept { return methodName_; }
    const std::string& Target() const noexcept { return target_; }
    // Every value of the header joined by "," in arrival order; "" when absent. Case-insensitive.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    const THeaderList& Headers() const noexcept { return headers_; }
    // Path without query and fragment, split at "/", empty parts dropped, percent-decoded.
    const std::vector<std::string>& PathSegments() const noexcept { return segments_; }
    const std::string& Body() const noexcept { return body_; }
    const std::string& RemoteAddress() const noexcept { return remoteAddress_; }

private:
    std::string methodName_;
    THttpMethod method_ = THttpMethod::Other;
    std::string target_;
    THeaderList headers_;  // values trimmed of blanks and control characters
    std::vector<std::string> segments_;
    std::string body_;
    std::string remoteAddress_;
};

// Where a response's bytes go. The HTTP layer implements it per connection; tests may supply
// their own. SendHeaders is called exactly once, before the first body byte of a chunked answer
// or at completion of a buffered one.
class TResponseSink {
public:
    virtual ~TResponseSink() = default;
    virtual void SendHeaders(int status, const THeaderList& headers, bool chunked) = 0;
    virtual void SendBody(const void* data, std::size_t size) = 0;  // after SendHeaders
    virtual void Finish() = 0;                                     // last chunk / end of body
};

// Hook that middleware installs on a response: consulted when the headers are about to go out,
// it may change them and return a stream that takes the body bytes in front of `downstream`
// (for example a compressor), or nullptr to leave the body alone. `Finish` is called on the
// returned stream's owner at completion so it can flush.
class TResponseFilter {
public:
    virtual ~TResponseFilter() = default;
    virtual TOutStream* OnHeaders(int status, THeaderList& headers, bool chunked,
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
    void SetHeader(std::string_view name, std::string value);
    std::string Header(std::string_view name) const;
    void RemoveHeader(std::string_view name);
    void ClearHeaders();
    const THeaderList& Headers() const noexcept { return headers_; }
    void SetContentType(std::string value) { SetHeader("Content-Type", std::move(value)); }

    // Chunked mode: the headers go out with the first body byte and body bytes stream out in
    // chunks of at least 16384 bytes (except the last). Buffered mode: the body is collected and
    // sent with its Content-Length at completion.
    // SetChunked has no effect once the headers went out.
    void SetChunked(bool chunked);
    bool Chunked() const noexcept { return chunked_; }
    TOutStream& Body();
    bool HeadersSent() const noexcept { return headersSent_; }
    // Drops body bytes that have not gone out yet (an error answer replaces them).
    void ClearBody() noexcept { buffer_.clear(); }

    // Filters are consulted in the order added; each one sees the stream of the one before as
    // its downstream, and they are finished in reverse order.
    void AddFilter(std::unique_ptr<TResponseFilter> filter);
    // Sends whatever has not gone out yet; later calls do nothing.
    void Complete();
    bool Completed() const noexcept { return completed_; }

private:
    class BodyStream;
    class ChunkWriter;
    void WriteBody(const void* data, std::size_t size);
    void StartChunked();
    void SendBuffered();
    void FinishChunked();
    void FinishFilters();

    TResponseSink& sink_;
    int status_ = 400;
    THeaderList headers_;
    bool chunked_ = false;
    bool headersSent_ = false;
    bool completed_ = false;
    std::string buffer_;  // buffered body, or chunked bytes written before the headers went out
    std::unique_ptr<BodyStream> body_;
    std::unique_ptr<ChunkWriter> chunkWriter_;
    std::vector<std::unique_ptr<TResponseFilter>> filters_;
    TOutStream* filtered_ = nullptr;  // head of the filter chain once headers went out
};

class TWebContext {
public:
    TWebContext(TWebRequest& request, TWebResponse& response,
                std::vector<std::string> relativeSegments)
        : request_(request), response_(response), relative_(std::move(relativeSegments)) {}

    TWebRequest& Request() noexcept { return request_; }
    TWebResponse& Response() noexcept { return response_; }
    // The request's path segments after the module's base URL segments.
    const std::vector<std::string>& RelativeSegments() const noexcept { return relative_; }

private:
    TWebRequest& request_;
    TWebResponse& response_;
    std::vector<std::string> relative_;
};

// A stage run around a module's ProcessRequest; calls `next` to go on.
class TMiddleware {
public:
    virtual ~TMiddleware() = default;
    virtual void Process(TWebContext& context, const std::function<void()>& next) = 0;
};

class TWebModule {
public:
    explicit TWebModule(std::string baseUrl);
    virtual ~TWebModule();

    const std::string& BaseUrl() const noexcept { return baseUrl_; }
    const std::vector<std::string>& BaseSegments() const noexcept { return baseSegments_; }
    // Whether the base URL segments are a case-insensitive prefix of the request's segments.
    bool Claims(const std::vector<std::string>& pathSegments) const;
    void AddMiddleware(std::unique_ptr<TMiddleware> middleware);

    // Runs the middleware chain around ProcessRequest.
    void Handle(TWebContext& context);
    virtual void ProcessRequest(TWebContext& context) = 0;

private:
    std::string baseUrl_;
    std::vector<std::string> baseSegments_;
    std::vector<std::unique_ptr<TMiddleware>> middleware_;
};

}  // namespace quillon::http
