// "accept-encoding", "te", "vary" and the content type of an answer, one per line, then the body:
// the response goes through the compression stage as the service installs it (a data answer
// through the statement commands' own output, which reads "accept-encoding: deflate" and
// "te: chunked"). Whatever the headers say, the client gets exactly the body back after undoing
// the "content-encoding" the answer names, the answer is chunked exactly when asked, and "vary"
// names "Accept-Encoding" whenever the stage compressed.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/Ascii.h"
#include "http/Compression.h"
#include "http/WebContext.h"
#include "remotedb/ResultOutput.h"

using namespace quillon;

namespace {

class TCapture final : public http::TResponseSink {
public:
    void SendHeaders(int, const http::THeaderCollection& headers, bool chunked) override {
        Headers = headers;
        Chunked = chunked;
    }
    void SendBody(const void* data, std::size_t size) override { Body.append(static_cast<const char*>(data), size); }
    void Finish(const http::THeaderCollection&) override {}

    http::THeaderCollection Headers;
    bool Chunked = false;
    std::string Body;
};

std::string_view NextLine(std::string_view& input) {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
}

// The whole stream in `format` (zlib window bits), or abort when it is not one complete stream.
std::string Inflate(const std::string& compressed, int windowBits) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) std::abort();
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    int status = Z_OK;
    while (status == Z_OK) {
        char block[16384];
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof block;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(block, sizeof block - stream.avail_out);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || stream.avail_in != 0) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string acceptEncoding(NextLine(input));
    const std::string te(NextLine(input));
    const std::string vary(NextLine(input));
    const std::string contentType(NextLine(input));
    const std::string body(input);

    const std::string negotiated = http::NegotiateEncoding(acceptEncoding);
    if (negotiated != "" && negotiated != "gzip" && negotiated != "deflate" && negotiated != "identity") std::abort();

    http::TWebRequest request("POST", "/open", {{"accept-encoding", acceptEncoding}, {"te", te}}, "", "127.0.0.1");
    TCapture capture;
    http::TWebResponse response(capture);
    http::TWebContext context(request, response, {});
    // A threshold of one byte lets every non-empty body qualify.
    http::TCompressionMiddleware compression(1);
    const bool dataAnswer = contentType.starts_with("application/vnd.varnel.remdb.");
    compression.Process(context, [&] {
        response.SetStatusCode(200);
        response.SetContentType(contentType);
        if (!vary.empty()) response.SetHeader("Vary", vary);
        if (dataAnswer) {
            remotedb::TResultOutput(context, 6, 0).Send([&](TOutStream& out) { out.Write(body); });
        } else {
            response.Body().Write(body);
        }
    });
    response.Complete();

    const std::string encoding = capture.Headers.Value("Content-Encoding");
    std::string received = capture.Body;
    if (ascii::EqualsIgnoreCase(encoding, "gzip")) {
        received = Inflate(received, 16 + MAX_WBITS);
    } else if (ascii::EqualsIgnoreCase(encoding, "deflate")) {
        received = Inflate(received, MAX_WBITS);
    } else if (!encoding.empty()) {
        std::abort();
    }
    if (received != body) std::abort();
    const bool chunkedAsked = ascii::EqualsIgnoreCase(request.Header("te"), "chunked");
    if (capture.Chunked != (dataAnswer && chunkedAsked)) std::abort();
    const bool deflatedByOutput = dataAnswer && ascii::EqualsIgnoreCase(request.Header("accept-encoding"), "deflate");
    const std::string finalVary = ascii::ToLower(capture.Headers.Value("Vary"));
    if (!encoding.empty() && !deflatedByOutput && finalVary.find("accept-encoding") == std::string::npos &&
        finalVary != "*")
        std::abort();
    return 0;
}
