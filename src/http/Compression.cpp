/*
 * Chooses a content encoding from what the client accepts and compresses the answer in that
 * encoding if its headers allow. The choice is made before the rest of the request is handled, and
 * a filter carrying it is attached to the response. That filter decides only when the headers are
 * known: it either stays out of the way or rewrites them and puts a deflate stream in front of the
 * downstream one. Finish must follow the last body bytes, so that the stream can write its end.
 */
#include "http/Compression.h"

#include <array>
#include <charconv>
#include <memory>
#include <optional>

#include "common/Ascii.h"
#include "http/ZlibStream.h"

namespace quillon::http {

namespace {

constexpr std::array<std::string_view, 3> Candidates{"gzip", "deflate", "identity"};

struct TEncodingEntry {
    std::string name;
    double q = 1.0;
};

// The parts are views into `text`, which must outlive them. There is at least one part, even for
// empty text, so callers may use front(); "a,,b" gives three, the middle one empty.
std::vector<std::string_view> SplitTrimmed(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto end = text.find(separator);
        parts.push_back(ascii::TrimBlanks(text.substr(0, end)));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

double ParseQ(std::string_view text) {
    double q = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), q, std::chars_format::fixed);
    // Trailing characters ("0.5x") and an empty text end up as 1. The range test is written as a
    // negation so that a parsed NaN, which fails both comparisons, is refused too.
    if (error != std::errc() || end != text.data() + text.size() || !(q >= 0.0 && q <= 1.0)) return 1.0;
    return q;
}

std::vector<TEncodingEntry> ParseAcceptEncoding(std::string_view header) {
    std::vector<TEncodingEntry> entries;
    for (auto item : SplitTrimmed(header, ',')) {
        const auto params = SplitTrimmed(item, ';');
        if (params.front().empty()) continue;
        // Names are lowercased here because NegotiateEncoding compares them exactly. If an item
        // has several q parameters, the last one stands.
        TEncodingEntry entry{ascii::ToLower(params.front())};
        for (std::size_t i = 1; i < params.size(); ++i) {
            const auto eq = params[i].find('=');
            if (eq == std::string_view::npos) continue;
            auto name = params[i].substr(0, eq);
            while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
            if (!ascii::EqualsIgnoreCase(name, "q")) continue;
            auto value = params[i].substr(eq + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            entry.q = ParseQ(value);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool IsCompressibleType(std::string_view contentType) {
    const std::string type = ascii::ToLower(contentType);
    return type.starts_with("text/") || type.ends_with("+json") || type.ends_with("+xml") ||
           type == "application/javascript" || type == "application/json" || type == "application/xml" ||
           type == "application/wasm";
}

// Puts the compressor in front of the body once the answer's headers show it qualifies.
class TCompressionFilter final : public TResponseFilter {
public:
    TCompressionFilter(std::string encoding, std::int64_t threshold)
        : encoding_(std::move(encoding)), threshold_(threshold) {}

    TOutStream* OnHeaders(int, THeaderCollection& headers, bool, std::int64_t contentLength,
                          TOutStream& downstream) override {
        // Decided before any header is changed, since the check reads the Content-Encoding that is
        // set next. On nullptr compressor_ stays empty and Finish does nothing.
        if (!IsCompressible(headers, contentLength, threshold_)) return nullptr;
        headers.Set("Content-Encoding", encoding_);
        // The length counted uncompressed bytes, and the compressed size is not known yet.
        headers.Remove("Content-Length");
        headers.Set("Vary", VaryWithAcceptEncoding(headers.Value("Vary")));
        // In HTTP "deflate" means the zlib format, not a bare deflate stream.
        compressor_ = std::make_unique<TDeflateStream>(downstream, encoding_ == "gzip" ? TZlibFormat::Gzip : TZlibFormat::Zlib);
        return compressor_.get();
    }

    void Finish() override {
        if (compressor_) compressor_->Finish();
    }

private:
    std::string encoding_;
    std::int64_t threshold_;
    std::unique_ptr<TDeflateStream> compressor_;
};

}  // namespace

std::string NegotiateEncoding(std::string_view acceptEncoding) {
    const auto entries = ParseAcceptEncoding(acceptEncoding);
    struct TMatch {
        int rank = 0;  // 2: by name, 1: by "*"
        double q = 0;
    };
    std::optional<std::pair<std::string_view, TMatch>> best;
    for (auto candidate : Candidates) {
        TMatch match;
        for (const auto& entry : entries) {
            // The rank guards let a name override an earlier "*" but not the reverse, and keep the
            // first of repeated entries: "gzip;q=0.3, gzip" gives gzip 0.3.
            if (entry.name == candidate && match.rank < 2) match = {2, entry.q};
            if (entry.name == "*" && match.rank < 1) match = {1, entry.q};
        }
        if (match.rank == 0) continue;
        // Strict comparisons leave a tie with the earlier candidate: "deflate, gzip" picks gzip,
        // "gzip;q=0.5, deflate" picks deflate. With "gzip;q=0.2, *" gzip wins by rank although the
        // others have q 1.
        if (!best || match.rank > best->second.rank || (match.rank == best->second.rank && match.q > best->second.q))
            best = {candidate, match};
    }
    if (!best || !(best->second.q > 0)) return {};
    return std::string(best->first);
}

// An unknown length passes, as does one equal to the threshold. Partial content is left alone
// because its range counts bytes of the unchanged body, and an encoded body is not encoded again.
bool IsCompressible(const THeaderCollection& headers, std::int64_t contentLength, std::int64_t threshold) {
    const std::string encoding = headers.Value("Content-Encoding");
    return IsCompressibleType(headers.Value("Content-Type")) &&
           !ascii::EqualsIgnoreCase(headers.Value("Cache-Control"), "no-transform") &&
           headers.Value("Content-Range").empty() && (contentLength < 0 || contentLength >= threshold) &&
           (encoding.empty() || ascii::EqualsIgnoreCase(encoding, "identity"));
}

std::string VaryWithAcceptEncoding(std::string_view vary) {
    const std::string current = TrimHeaderValue(vary);
    if (current == "*") return current;
    for (auto item : SplitTrimmed(current, ',')) {
        if (ascii::EqualsIgnoreCase(item, "Accept-Encoding")) return current;
    }
    return current.empty() ? "Accept-Encoding" : current + ",Accept-Encoding";
}

void TCompressionMiddleware::Process(TWebContext& context, const std::function<void()>& next) {
    const std::string encoding = NegotiateEncoding(context.Request().Header("Accept-Encoding"));
    // A HEAD answer has no body to compress. The filter is attached before next(), because the
    // answer may start going out inside that call.
    if (!encoding.empty() && encoding != "identity" && context.Request().MethodName() != "HEAD") {
        context.Response().AddFilter(std::make_unique<TCompressionFilter>(encoding, threshold_));
    }
    next();
}

}  // namespace quillon::http

