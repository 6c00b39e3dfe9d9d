/*
 * Tests the compression rules first as plain functions and then through a running server. The
 * tables fix which encoding a client's header selects, which answers qualify, and what becomes of
 * Vary. The server tests put the middleware on a module that builds its answer from the request's
 * own x- headers, so each case describes the answer it wants. The body is computed from its size
 * alone, which lets a test rebuild it and compare it with what came over the wire.
 */
#include "http/Compression.h"

#include <gtest/gtest.h>

#include "http/TestServer.h"

namespace quillon::http {
namespace {

// An empty result means that no encoding was agreed and the answer stays as it is; "identity"
// comes back only where the client names it. In "br, *;q=0.5" the unknown name is passed over and
// the wildcard yields gzip. The malformed weights compete with deflate at 0.9, so gzip can win
// only if they count as 1; read as 0 they would select deflate.
TEST(Compression, NegotiatesEncoding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"gzip, deflate", "gzip"},
        {"deflate", "deflate"},
        {"GZIP", "gzip"},
        {"deflate;q=1, gzip;q=0.5", "deflate"},
        {"gzip; q=0.8 , deflate ; q=0.9", "deflate"},
        {"deflate;q=0.5, gzip;q=0.5", "gzip"},  // full tie: the earlier candidate
        {"*", "gzip"},
        {"*;q=0", ""},
        {"gzip;q=0", ""},
        {"gzip;q=0, deflate", "deflate"},
        {"gzip;q=0, *", ""},                  // a match by name outranks "*", even with q=0
        {"deflate, *;q=0.9", "deflate"},
        {"br, *;q=0.5", "gzip"},
        {"br", ""},
        {"identity", "identity"},
        {"identity;q=0.5, *;q=0", "identity"},
        {"gzip;q=abc, deflate;q=0.9", "gzip"},  // not a number: counts as 1
        {"gzip;q=2, deflate;q=0.9", "gzip"},    // out of range: counts as 1
        {"gzip;q=-1, deflate;q=0.9", "gzip"},
        {"gzip;q=0.001", "gzip"},
    };
    for (const auto& [header, encoding] : cases) EXPECT_EQ(NegotiateEncoding(header), encoding) << header;
}

// Type, length and the other headers must all allow compression. A length of -1 does not fail the
// minimum, although it is the smaller number. The minimum passed below is 1024 and is inclusive:
// 1023 is refused, 1024 accepted. An answer without a content type does not qualify.
TEST(Compression, DecidesFromTheAnswersHeadersAndLength) {
    struct Case {
        THeaderCollection headers;
        std::int64_t length;
        bool compressible;
    };
    const std::vector<Case> cases = {
        {{{"Content-Type", "text/plain"}}, 2000, true},
        {{{"Content-Type", "TEXT/HTML; charset=utf-8"}}, 2000, true},
        {{{"Content-Type", "application/json"}}, -1, true},
        {{{"Content-Type", "application/json; charset=utf-8"}}, 2000, false},
        {{{"Content-Type", "application/problem+json"}}, 2000, true},
        {{{"Content-Type", "image/svg+xml"}}, 2000, true},
        {{{"Content-Type", "application/javascript"}}, 2000, true},
        {{{"Content-Type", "application/xml"}}, 2000, true},
        {{{"Content-Type", "application/wasm"}}, 2000, true},
        {{{"Content-Type", "application/octet-stream"}}, 2000, false},
        {{{"Content-Type", "application/vnd.varnel.remdb.data"}}, 2000, false},
        {{}, 2000, false},
        {{{"Content-Type", "text/plain"}}, 1023, false},
        {{{"Content-Type", "text/plain"}}, 1024, true},
        {{{"Content-Type", "text/plain"}, {"Cache-Control", "No-Transform"}}, 2000, false},
        {{{"Content-Type", "text/plain"}, {"Cache-Control", "no-transform, max-age=5"}}, 2000, true},
        {{{"Content-Type", "text/plain"}, {"Content-Range", "bytes 0-1999/5000"}}, 2000, false},
        {{{"Content-Type", "text/plain"}, {"Content-Encoding", "Identity"}}, 2000, true},
        {{{"Content-Type", "text/plain"}, {"Content-Encoding", "br"}}, 2000, false},
    };
    for (const auto& c : cases) {
        // The first header's value labels a failure; the check for an empty collection keeps the
        // index valid for the case without headers.
        EXPECT_EQ(IsCompressible(c.headers, c.length, 1024), c.compressible)
            << (c.headers.Empty() ? "" : c.headers[0].second) << " " << c.length;
    }
}

// A "*" stays alone, and a field already listed is found without regard to case, so nothing is
// added twice.
TEST(Compression, AddsAcceptEncodingToVary) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Accept-Encoding"},
        {"*", "*"},
        {"Origin", "Origin,Accept-Encoding"},
        {"origin, accept-encoding", "origin, accept-encoding"},
    };
    for (const auto& [vary, expected] : cases) EXPECT_EQ(VaryWithAcceptEncoding(vary), expected) << vary;
}

// Answers "x-size" bytes of text with content type "x-type", chunked when "x-chunked" is set.
class TCompressionServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The status, type, Vary and chunked mode are set before the body, because a chunked
        // answer sends its headers with the first write.
        auto module = std::make_unique<testing::TLambdaModule>("", [](TWebContext& c) {
            c.Response().SetStatusCode(200);
            c.Response().SetContentType(c.Request().Header("x-type"));
            if (c.Request().HasHeader("x-vary")) c.Response().SetHeader("Vary", c.Request().Header("x-vary"));
            c.Response().SetChunked(c.Request().HasHeader("x-chunked"));
            c.Response().Body().Write(Body(std::stoul(c.Request().Header("x-size"))));
        });
        module->AddMiddleware(std::make_unique<TCompressionMiddleware>());
        server_.AddModule(std::move(module));
        // Port 0 lets the system pick a free port, which Get then reads from BoundPorts.
        server_.AddBinding({TAddressFamily::IPv4, 0});
        server_.SetActive(true);
    }

    // Each element carries the offset at which it starts, and the text is cut to the exact size:
    // Body(20) is {"row":0},{"row":10}. It repeats enough to compress well, yet lost or swapped
    // parts still show.
    static std::string Body(std::size_t size) {
        std::string s;
        while (s.size() < size) s += "{\"row\":" + std::to_string(s.size()) + "},";
        return s.substr(0, size);
    }

    quillon::testing::HttpResult Get(const std::string& method, std::size_t size, const std::string& type,
                                     const std::string& acceptEncoding, quillon::testing::TestHeaders extra = {}) {
        quillon::testing::HttpTestRequest request;
        request.port = server_.BoundPorts().front();
        request.method = method;
        request.headers = {{"x-size", std::to_string(size)}, {"x-type", type}};
        // An empty argument leaves the header out altogether, which is a different case from
        // sending it empty.
        if (!acceptEncoding.empty()) request.headers.emplace_back("Accept-Encoding", acceptEncoding);
        request.headers.insert(request.headers.end(), extra.begin(), extra.end());
        return quillon::testing::Send(request);
    }

    THttpServer server_;
};

TEST_F(TCompressionServer, CompressesQualifyingAnswers) {
    struct Case {
        std::string acceptEncoding;
        bool chunked;
        std::string encoding;
    };
    for (const auto& c : std::vector<Case>{{"gzip, deflate", false, "gzip"},
                                           {"deflate;q=1, gzip;q=0.5", false, "deflate"},
                                           {"gzip", true, "gzip"}}) {
        // The chunked case uses a much larger body so that the compressor is fed more than a
        // single small buffer would hold.
        const auto r = Get("GET", c.chunked ? 100000 : 2000, "application/json", c.acceptEncoding,
                           c.chunked ? quillon::testing::TestHeaders{{"x-chunked", "1"}} : quillon::testing::TestHeaders{});
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.Header("Content-Encoding"), c.encoding);
        EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
        EXPECT_EQ(r.chunked, c.chunked);
        // The length must be that of the compressed bytes, not the 2000 the module wrote. A
        // chunked answer carries no such header.
        if (!c.chunked) {
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
        }
        // gzip data begins with 0x1f. The 0x78 shows that "deflate" is sent in the zlib wrapping
        // and not as a raw stream.
        EXPECT_EQ(static_cast<unsigned char>(r.body[0]), c.encoding == "gzip" ? 0x1f : 0x78);
        EXPECT_EQ(quillon::testing::Inflate(r.body), Body(c.chunked ? 100000 : 2000));
    }
    const auto vary = Get("GET", 2000, "text/plain", "gzip", {{"x-vary", "Origin"}});
    EXPECT_EQ(vary.Header("Vary"), "Origin,Accept-Encoding");
}

// Each case misses one condition: the method, the type with its parameter, the size, a refused
// wildcard, no Accept-Encoding, a binary type. The answer must then pass through unchanged,
// without a Vary header. For HEAD the length still tells the size of the body that is left out.
TEST_F(TCompressionServer, LeavesOtherAnswersAlone) {
    struct Case {
        std::string method;
        std::size_t size;
        std::string type;
        std::string acceptEncoding;
    };
    for (const auto& c : std::vector<Case>{{"HEAD", 2000, "application/json", "gzip, deflate"},
                                           {"GET", 2000, "application/json; charset=utf-8", "gzip, deflate"},
                                           {"GET", 500, "application/json", "gzip, deflate"},
                                           {"GET", 2000, "application/json", "*;q=0"},
                                           {"GET", 2000, "application/json", ""},
                                           {"GET", 2000, "application/octet-stream", "gzip"}}) {
        const auto r = Get(c.method, c.size, c.type, c.acceptEncoding);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_FALSE(r.HasHeader("Content-Encoding")) << c.method << " " << c.type << " " << c.acceptEncoding;
        EXPECT_FALSE(r.HasHeader("Vary"));
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.size));
        EXPECT_EQ(r.body, c.method == "HEAD" ? "" : Body(c.size));
    }
}

}  // namespace
}  // namespace quillon::http
