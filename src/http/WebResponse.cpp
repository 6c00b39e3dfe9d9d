/*
 * Carries a module's status, headers and body to the sink in one of two ways. In buffered mode
 * writes collect in buffer_ until Complete, when the length is known; in chunked mode the first
 * non-empty write sends the headers, and the bytes pass through filtered_ to the chunk writer.
 * Filters are chained just before the headers go out, since they may still change them. Once
 * Complete has run, further writes to the body throw.
 */
#include "http/WebResponse.h"

#include <utility>

#include "common/Exception.h"

namespace quillon::http {

namespace {

constexpr std::size_t kMinChunkSize = 16384;

}  // namespace

class TWebResponse::TBodyStream final : public TOutStream {
public:
    explicit TBodyStream(TWebResponse& response) : response_(response) {}
    void Write(const void* data, std::size_t size) override { response_.WriteBody(data, size); }
    using TOutStream::Write;

private:
    TWebResponse& response_;
};

// Gathers chunked body bytes until a chunk of the minimum size is ready; the sink frames it.
class TWebResponse::TChunkWriter final : public TOutStream {
public:
    explicit TChunkWriter(TResponseSink& sink) : sink_(sink) { pending_.reserve(2 * kMinChunkSize); }
    void Write(const void* data, std::size_t size) override {
        pending_.append(static_cast<const char*>(data), size);
        // Sends everything gathered, not just the minimum: two writes of 10000 bytes leave as one
        // chunk of 20000.
        if (pending_.size() >= kMinChunkSize) Flush();
    }
    using TOutStream::Write;
    void Flush() {
        if (pending_.empty()) return;
        sink_.SendBody(pending_.data(), pending_.size());
        pending_.clear();
    }

private:
    TResponseSink& sink_;
    std::string pending_;
};

TWebResponse::TWebResponse(TResponseSink& sink) : sink_(sink), body_(std::make_unique<TBodyStream>(*this)) {}

TWebResponse::~TWebResponse() = default;

void TWebResponse::SetChunked(bool chunked) {
    if (!headersSent_) chunked_ = chunked;
}

TOutStream& TWebResponse::Body() { return *body_; }

void TWebResponse::AddFilter(std::unique_ptr<TResponseFilter> filter) { filters_.push_back(std::move(filter)); }

void TWebResponse::WriteBody(const void* data, std::size_t size) {
    if (completed_) throw Exception("The response has already been completed");
    // An empty write must not start a chunked answer, as that would send the headers and fix the
    // status.
    if (size == 0) return;
    if (!chunked_) {
        buffer_.Append(static_cast<const char*>(data), size);
        return;
    }
    if (!headersSent_) StartChunked();
    filtered_->Write(data, size);
}

void TWebResponse::SetLastingHeader(std::string_view name, std::string_view value) {
    lasting_.Set(name, value);
    SetHeader(name, value);
}

// Headers set through SetLastingHeader are put back, so they survive the reset made for an error
// answer.
void TWebResponse::ClearHeaders() {
    headers_.Clear();
    for (const auto& [name, value] : lasting_) headers_.Set(name, value);
}

void TWebResponse::Complete() {
    if (completed_) return;
    // Set before sending, so a second call does not send again even if the sink throws.
    completed_ = true;
    if (!chunked_) {
        SendBuffered();
        return;
    }
    if (!headersSent_) StartChunked();
    FinishChunked();
}

void TWebResponse::StartChunked() {
    headersSent_ = true;
    RemoveHeader("Content-Length");
    RemoveHeader("Transfer-Encoding");
    chunkWriter_ = std::make_unique<TChunkWriter>(sink_);
    TOutStream* head = chunkWriter_.get();
    // Each returned stream becomes the next filter's downstream, so body bytes enter at the last
    // one returned and end in the chunk writer.
    for (auto& filter : filters_) {
        if (auto* stream = filter->OnHeaders(status_, headers_, true, -1, *head)) head = stream;
    }
    filtered_ = head;
    headers_.Add("Transfer-Encoding", "chunked");
    sink_.SendHeaders(status_, headers_, true);
    // Bytes written before a switch to chunked mode go out ahead of the write that triggered the
    // headers.
    buffer_.Drain([this](const char* data, std::size_t size) { filtered_->Write(data, size); });
}

void TWebResponse::FinishChunked() {
    // Filters may still write while finishing, so the chunk writer is flushed after them, whatever
    // the size of the rest.
    FinishFilters();
    chunkWriter_->Flush();
    sink_.Finish(trailers_);
}

void TWebResponse::SendBuffered() {
    headersSent_ = true;
    RemoveHeader("Content-Length");
    RemoveHeader("Transfer-Encoding");
    TMemoryStream filteredBody;
    TOutStream* head = &filteredBody;
    for (auto& filter : filters_) {
        if (auto* stream = filter->OnHeaders(status_, headers_, false, static_cast<std::int64_t>(buffer_.Size()), *head))
            head = stream;
    }
    // A filtered body is sent as the filters left it; an unfiltered one block by block.
    const bool filtered = head != &filteredBody;
    // Must come before Content-Length is added, because the length is that of the filters' output,
    // including what they write in Finish.
    if (filtered) {
        buffer_.Drain([head](const char* data, std::size_t size) { head->Write(data, size); });
        FinishFilters();
    }
    const std::string& filteredBytes = filteredBody.Bytes();
    headers_.Add("Content-Length", std::to_string(filtered ? filteredBytes.size() : buffer_.Size()));
    sink_.SendHeaders(status_, headers_, false);
    if (filtered) {
        if (!filteredBytes.empty()) sink_.SendBody(filteredBytes.data(), filteredBytes.size());
    } else {
        buffer_.Drain([this](const char* data, std::size_t size) { sink_.SendBody(data, size); });
    }
    sink_.Finish(THeaderCollection{});
}

// In reverse order a filter's final bytes reach the filters downstream before those are finished
// themselves.
void TWebResponse::FinishFilters() {
    for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) (*it)->Finish();
}

}  // namespace quillon::http
