/*
 * Turns raw request parts into a normalised request, carries a response through its filters to a
 * sink, and runs a module's middleware around its handler. A request settles its method, headers
 * and path segments once, in the constructor. A response either buffers its body until Complete
 * or, in chunked mode, sends its headers at the first non-empty write; from then on its framing is
 * fixed. Both ways build the filter chain just before the headers go out and finish the filters
 * before the sink.
 */
#include "http/Web.h"

#include <algorithm>
#include <array>

#include "common/Exception.h"

namespace quillon::http {

namespace {

// A threshold, not a fixed size: a large write leaves as one larger chunk, and only the last chunk
// may be smaller.
constexpr std::size_t kMinChunkSize = 16384;

// Only ASCII letters change, whatever the locale, so the bytes of UTF-8 text stay intact.
char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsBlankOrControl(char c) noexcept {
    // Without the cast, bytes from 0x80 up could be negative and pass for control characters.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An incomplete or malformed escape, such as "%4" or "%zz", is kept as written. "%2F"
        // gives 2 * 16 + 15 = 47, a "/".
        if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Matches exactly, so the caller has to pass the name in upper case.
THttpMethod MethodFromName(std::string_view name) noexcept {
    static constexpr std::array<std::pair<std::string_view, THttpMethod>, 7> kMethods{{
        {"GET", THttpMethod::Get},
        {"POST", THttpMethod::Post},
        {"PUT", THttpMethod::Put},
        {"DELETE", THttpMethod::Delete},
        {"HEAD", THttpMethod::Head},
        {"PATCH", THttpMethod::Patch},
        {"OPTIONS", THttpMethod::Options},
    }};
    for (const auto& [token, method] : kMethods) {
        if (token == name) return method;
    }
    return THttpMethod::Other;
}

// Compares whole segments: "/api" is a prefix of "/API/users" but not of "/apix". An empty prefix
// matches every path.
bool StartsWithSegments(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    if (prefix.size() > path.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (!EqualsIgnoreCase(path[i], prefix[i])) return false;
    }
    return true;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
    return out;
}

std::string ToUpperAscii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), UpperAscii);
    return out;
}

std::string TrimHeaderValue(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::vector<std::string> SplitPathSegments(std::string_view target) {
    // An absolute-form target ("http://host/path") carries its path after the authority.
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos &&
                                               target.find_first_of("/?#") > scheme) {
        // The search starts after "://", whose own slashes would otherwise be taken for the path.
        const auto pathStart = target.find_first_of("/?#", scheme + 3);
        target = pathStart == std::string_view::npos ? std::string_view{} : target.substr(pathStart);
    }
    // Cut before decoding, so an escaped "%3F" stays part of its segment instead of starting a
    // query.
    target = target.substr(0, target.find_first_of("?#"));
    std::vector<std::string> segments;
    while (!target.empty()) {
        const auto slash = target.find('/');
        const auto part = target.substr(0, slash);
        // Decoding after the split keeps "a%2Fb" as the single segment "a/b". Empty parts are
        // dropped, so "//a/" and "/a" give the same result.
        if (!part.empty()) segments.push_back(PercentDecode(part));
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return segments;
}

// ---------------------------------------------------------------------------------------------
// TWebRequest

TWebRequest::TWebRequest(std::string methodToken, std::string target, THeaderList headers, std::string body,
                         std::string remoteAddress)
    : target_(std::move(target)), body_(std::move(body)), remoteAddress_(std::move(remoteAddress)) {
    headers_.reserve(headers.size());
    for (auto& [name, value] : headers) headers_.emplace_back(TrimHeaderValue(name), TrimHeaderValue(value));
    methodName_ = ToUpperAscii(methodToken);
    // Only a POST can be overridden, and the first non-empty header in this order wins. The lookup
    // needs headers_ filled. An override header sent twice is joined to something like "PUT,PUT",
    // which maps to Other.
    if (methodName_ == "POST") {
        for (const char* overrideHeader : {"X-HTTP-Method-Override", "X-HTTP-Method", "X-METHOD-OVERRIDE"}) {
            if (auto value = Header(overrideHeader); !value.empty()) {
                methodName_ = ToUpperAscii(value);
                break;
            }
        }
    }
    method_ = MethodFromName(methodName_);
    segments_ = SplitPathSegments(target_);
}

std::string TWebRequest::Header(std::string_view name) const {
    std::string joined;
    bool first = true;
    for (const auto& [headerName, value] : headers_) {
        if (!EqualsIgnoreCase(headerName, name)) continue;
        if (!first) joined += ',';
        joined += value;
        // A separate flag, because testing joined for emptiness would lose the comma after an
        // empty first value: "" and "b" give ",b".
        first = false;
    }
    // An absent header and an empty one both give an empty string; HasHeader tells them apart.
    return joined;
}

bool TWebRequest::HasHeader(std::string_view name) const {
    return std::any_of(headers_.begin(), headers_.end(),
                       [&](const auto& header) { return EqualsIgnoreCase(header.first, name); });
}

// ---------------------------------------------------------------------------------------------
// TWebResponse

class TWebResponse::BodyStream final : public TOutStream {
public:
    explicit BodyStream(TWebResponse& response) : response_(response) {}
    // Goes through WriteBody, so a stream obtained early still follows a later change to chunked
    // mode.
    void Write(const void* data, std::size_t size) override { response_.WriteBody(data, size); }
    using TOutStream::Write;

private:
    TWebResponse& response_;
};

// Gathers chunked body bytes until a chunk of the minimum size is ready; the sink frames it.
class TWebResponse::ChunkWriter final : public TOutStream {
public:
    // Up to 16383 bytes can be waiting when the next write comes, so twice the minimum takes
    // typical writes without growing.
    explicit ChunkWriter(TResponseSink& sink) : sink_(sink) { pending_.reserve(2 * kMinChunkSize); }
    void Write(const void* data, std::size_t size) override {
        pending_.append(static_cast<const char*>(data), size);
        if (pending_.size() >= kMinChunkSize) Flush();
    }
    using TOutStream::Write;
    void Flush() {
        // In chunked framing a chunk of length zero marks the end of the body, so an empty one
        // must not be sent.
        if (pending_.empty()) return;
        sink_.SendBody(pending_.data(), pending_.size());
        pending_.clear();
    }

private:
    TResponseSink& sink_;
    std::string pending_;
};

TWebResponse::TWebResponse(TResponseSink& sink) : sink_(sink), body_(std::make_unique<BodyStream>(*this)) {}

// Defined here because destroying the owned ChunkWriter needs its complete type.
TWebResponse::~TWebResponse() = default;

void TWebResponse::SetHeader(std::string_view name, std::string value) {
    // Drops every earlier value of the name in any letter case, so one value remains.
    RemoveHeader(name);
    headers_.emplace_back(std::string(name), TrimHeaderValue(value));
}

std::string TWebResponse::Header(std::string_view name) const {
    for (const auto& [headerName, value] : headers_) {
        if (EqualsIgnoreCase(headerName, name)) return value;
    }
    return {};
}

void TWebResponse::RemoveHeader(std::string_view name) {
    std::erase_if(headers_, [&](const auto& header) { return EqualsIgnoreCase(header.first, name); });
}

void TWebResponse::ClearHeaders() { headers_.clear(); }

void TWebResponse::SetChunked(bool chunked) {
    // Once the headers are out the client has been told the framing, so a late call is ignored
    // without an error.
    if (!headersSent_) chunked_ = chunked;
}

TOutStream& TWebResponse::Body() { return *body_; }

void TWebResponse::AddFilter(std::unique_ptr<TResponseFilter> filter) { filters_.push_back(std::move(filter)); }

void TWebResponse::WriteBody(const void* data, std::size_t size) {
    if (completed_) throw Exception("The response has already been completed");
    // An empty write does not start the response, so status and headers can still change after it.
    if (size == 0) return;
    if (!chunked_) {
        buffer_.append(static_cast<const char*>(data), size);
        return;
    }
    if (!headersSent_) StartChunked();
    filtered_->Write(data, size);
}

void TWebResponse::Complete() {
    if (completed_) return;
    // Set before sending, so a second call after a failure does not try to send the answer again.
    completed_ = true;
    if (!chunked_) {
        SendBuffered();
        return;
    }
    // A chunked response without any body still has to send its headers.
    if (!headersSent_) StartChunked();
    FinishChunked();
}

void TWebResponse::StartChunked() {
    headersSent_ = true;
    // A length or encoding set by the handler could contradict the framing chosen here.
    RemoveHeader("Content-Length");
    RemoveHeader("Transfer-Encoding");
    chunkWriter_ = std::make_unique<ChunkWriter>(sink_);
    TOutStream* head = chunkWriter_.get();
    // Each filter receives the current head as its target and may return a stream to put in front
    // of it, or null to stay out. With A added before B, data runs through B, then A, then the
    // chunk writer.
    for (auto& filter : filters_) {
        if (auto* stream = filter->OnHeaders(status_, headers_, true, -1, *head)) head = stream;
    }
    filtered_ = head;
    headers_.emplace_back("Transfer-Encoding", "chunked");
    sink_.SendHeaders(status_, headers_, true);
    // Holds what was written before the response switched to chunked mode. It goes through the
    // filters ahead of the write that started the response, which keeps the order.
    if (!buffer_.empty()) {
        const std::string early = std::move(buffer_);
        buffer_.clear();
        filtered_->Write(early.data(), early.size());
    }
}

void TWebResponse::FinishChunked() {
    // Filters may still release held-back data while finishing, so the writer is flushed after
    // them and the sink ended last.
    FinishFilters();
    chunkWriter_->Flush();
    sink_.Finish();
}

void TWebResponse::SendBuffered() {
    headersSent_ = true;
    RemoveHeader("Content-Length");
    RemoveHeader("Transfer-Encoding");
    // The filtered body is collected in full because its length has to be in the headers, which go
    // out first.
    TMemoryStream filteredBody;
    TOutStream* head = &filteredBody;
    for (auto& filter : filters_) {
        if (auto* stream = filter->OnHeaders(status_, headers_, false, static_cast<std::int64_t>(buffer_.size()), *head))
            head = stream;
    }
    std::string body;
    // When no filter put a stream in front, the body is moved along unchanged and the filters are
    // not finished.
    if (head != &filteredBody) {
        head->Write(buffer_.data(), buffer_.size());
        FinishFilters();
        body = std::move(filteredBody.Bytes());
    } else {
        body = std::move(buffer_);
    }
    buffer_.clear();
    // Counts the bytes after filtering: 100 bytes reduced to 40 are announced as 40.
    headers_.emplace_back("Content-Length", std::to_string(body.size()));
    sink_.SendHeaders(status_, headers_, false);
    if (!body.empty()) sink_.SendBody(body.data(), body.size());
    sink_.Finish();
}

void TWebResponse::FinishFilters() {
    // The last filter added is the first to see the data, so it finishes first and its remaining
    // output still reaches the filters behind it.
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) (*it)->Finish();
}

// ---------------------------------------------------------------------------------------------
// TWebModule

TWebModule::TWebModule(std::string baseUrl) : baseUrl_(std::move(baseUrl)), baseSegments_(SplitPathSegments(baseUrl_)) {}

TWebModule::~TWebModule() = default;

void TWebModule::AddMiddleware(std::unique_ptr<TMiddleware> middleware) { middleware_.push_back(std::move(middleware)); }

void TWebModule::Handle(TWebContext& context) {
    // With two middlewares the calls nest as run(0), run(1), run(2), and the last reaches
    // ProcessRequest. A middleware that does not call its continuation ends the chain there. The
    // continuation refers to this local function, so it must not be kept and called after Handle
    // returns.
    std::function<void(std::size_t)> run = [&](std::size_t index) {
        if (index == middleware_.size()) {
            ProcessRequest(context);
            return;
        }
        middleware_[index]->Process(context, [&run, index] { run(index + 1); });
    };
    run(0);
}

bool TWebModule::Claims(const std::vector<std::string>& pathSegments) const {
    // Both sides come from SplitPathSegments, so a base URL of "/api/" claims the same paths as
    // "/api".
    return StartsWithSegments(pathSegments, baseSegments_);
}

}  // namespace quillon::http
