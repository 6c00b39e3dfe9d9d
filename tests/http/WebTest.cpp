/*
 * Drives requests, responses and modules with no network. Requests are built from literal targets
 * and headers and then read back. Responses write into a sink that records headers, body pieces
 * and call counts, so the tests can tell when headers leave, how the body is cut and whether
 * completion happens once. A filter that rewrites the body shows its place between response and
 * sink, and a module with two middlewares logs the order of calls into a shared list.
 */
#include "http/WebModule.h"

#include <gtest/gtest.h>

#include <cctype>

#include "common/Ascii.h"
#include "common/Exception.h"

namespace quillon::http {
namespace {

// Records what a response hands to its connection.
class TRecordingSink final : public TResponseSink {
public:
    void SendHeaders(int s, const THeaderCollection& h, bool c) override {
        ++headerCalls;
        status = s;
        headers = h;
        chunked = c;
    }
    // Keeps one entry per call, so a test can see where the response cut the body and not just the
    // joined bytes.
    void SendBody(const void* data, std::size_t size) override {
        pieces.emplace_back(static_cast<const char*>(data), size);
    }
    void Finish(const THeaderCollection&) override { ++finishCalls; }

    std::string Header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (ascii::EqualsIgnoreCase(n, name)) return v;
        }
        // A marker instead of an empty string, so a missing header can be told from one sent
        // empty.
        return "<absent>";
    }

    int headerCalls = 0;
    int finishCalls = 0;
    int status = 0;
    THeaderCollection headers;
    bool chunked = false;
    std::vector<std::string> pieces;
};

TEST(WebRequest, PathSegments) {
    // Splitting comes before decoding: c%2Fd stays one segment, c/d. Empty segments vanish, a
    // query or fragment ends the path, an absolute target loses its scheme and host, and broken
    // escapes such as %zz or a lone %4 stay as written.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"/", {}},
        {"", {}},
        {"/open", {"open"}},
        {"/open/", {"open"}},
        {"//a///b/", {"a", "b"}},
        {"/a%20b/c%2Fd", {"a b", "c/d"}},
        {"/a?x=/y#frag", {"a"}},
        {"/a#f/g", {"a"}},
        {"/bad%zzescape%4", {"bad%zzescape%4"}},
        {"/%41%62", {"Ab"}},
        {"http://host:8080/x/y?q", {"x", "y"}},
    };
    for (const auto& [target, segments] : cases) {
        EXPECT_EQ(TWebRequest("GET", target, {}, "", "").PathSegments(), segments) << target;
    }
}

TEST(WebRequest, MethodTokenAndOverrides) {
    struct Case {
        std::string token;
        THeaderCollection headers;
        THttpMethod method;
        std::string name;
    };
    // An override counts on POST but not on PUT. X-HTTP-Method-Override beats X-Method-Override
    // even when it arrives later, and a blank value falls through to the next header. An unknown
    // token gives Other but keeps its upper-cased name.
    const std::vector<Case> cases = {
        {"get", {}, THttpMethod::Get, "GET"},
        {"Post", {}, THttpMethod::Post, "POST"},
        {"OPTIONS", {}, THttpMethod::Options, "OPTIONS"},
        {"PROPFIND", {}, THttpMethod::Other, "PROPFIND"},
        {"POST", {{"X-HTTP-Method-Override", "get"}}, THttpMethod::Get, "GET"},
        {"POST", {{"X-HTTP-Method", "delete"}}, THttpMethod::Delete, "DELETE"},
        {"POST", {{"x-method-override", "put"}}, THttpMethod::Put, "PUT"},
        {"POST", {{"X-HTTP-Method-Override", "  "}, {"X-HTTP-Method", "head"}}, THttpMethod::Head, "HEAD"},
        {"POST", {{"X-METHOD-OVERRIDE", "patch"}, {"X-HTTP-Method-Override", "get"}}, THttpMethod::Get, "GET"},
        {"PUT", {{"X-HTTP-Method-Override", "get"}}, THttpMethod::Put, "PUT"},
        {"POST", {{"X-HTTP-Method-Override", "brew"}}, THttpMethod::Other, "BREW"},
    };
    for (const auto& c : cases) {
        const TWebRequest request(c.token, "/", c.headers, "", "");
        EXPECT_EQ(request.Method(), c.method) << c.token;
        EXPECT_EQ(request.MethodName(), c.name) << c.token;
    }
}

TEST(WebRequest, HeadersJoinInArrivalOrderTrimmedAndCaseInsensitive) {
    // The literal is split after \x01 because a hex escape takes in the hex digits that follow it,
    // and c is one. Control characters are trimmed like spaces.
    const TWebRequest request("GET", "/",
                              {{"Accept", " a\t"}, {"X-Other", "z"}, {"accept", "b\r"}, {"ACCEPT", "\x01" "c "}},
                              "", "");
    EXPECT_EQ(request.Header("accept"), "a,b,c");
    EXPECT_EQ(request.Header("x-other"), "z");
    EXPECT_EQ(request.Header("missing"), "");
    EXPECT_TRUE(request.HasHeader("X-OTHER"));
    EXPECT_FALSE(request.HasHeader("missing"));
}

TEST(WebResponse, BufferedSendsEverythingWithContentLengthAtCompletion) {
    TRecordingSink sink;
    TWebResponse response(sink);
    EXPECT_EQ(response.StatusCode(), 400);
    response.SetHeader("X-A", "1");
    response.SetHeader("x-a", "2");
    // Completion replaces this value with the real length: "hello " and "world" make 11 bytes.
    response.SetHeader("Content-Length", "999");
    response.Body().Write("hello ");
    response.Body().Write("world");
    EXPECT_EQ(sink.headerCalls, 0);
    response.Complete();
    // The second call must have no effect, which the call counts of 1 below prove.
    response.Complete();
    EXPECT_EQ(sink.headerCalls, 1);
    EXPECT_EQ(sink.finishCalls, 1);
    EXPECT_FALSE(sink.chunked);
    EXPECT_EQ(sink.Header("X-A"), "2");
    EXPECT_EQ(sink.Header("Content-Length"), "11");
    EXPECT_EQ(sink.pieces, std::vector<std::string>{"hello world"});
    EXPECT_THROW(response.Body().Write("late"), Exception);
}

TEST(WebResponse, ChunkedSendsHeadersWithFirstBytesAndChunksOfAtLeast16KiB) {
    TRecordingSink sink;
    TWebResponse response(sink);
    response.SetStatusCode(200);
    response.SetChunked(true);
    EXPECT_FALSE(response.HeadersSent());
    // 16 KiB is 16384 bytes. The first 10000 push out the headers but stay buffered; the next
    // 10000 bring the buffer to 20000, which goes out as one piece. The last 5 leave at
    // completion, where no minimum applies.
    response.Body().Write(std::string(10000, 'a'));
    EXPECT_TRUE(response.HeadersSent());
    EXPECT_EQ(sink.headerCalls, 1);
    EXPECT_TRUE(sink.chunked);
    EXPECT_EQ(sink.Header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(sink.Header("Content-Length"), "<absent>");
    EXPECT_TRUE(sink.pieces.empty());
    response.Body().Write(std::string(10000, 'b'));
    response.Body().Write(std::string(5, 'c'));
    response.SetChunked(false);  // too late: the headers are out
    response.Complete();
    EXPECT_TRUE(response.Chunked());
    ASSERT_EQ(sink.pieces.size(), 2u);
    EXPECT_EQ(sink.pieces[0].size(), 20000u);
    EXPECT_EQ(sink.pieces[1], "ccccc");
    EXPECT_EQ(sink.finishCalls, 1);
}

TEST(WebResponse, ChunkedWithoutBodySendsHeadersAtCompletion) {
    TRecordingSink sink;
    TWebResponse response(sink);
    // No body write triggers the headers here, so completion has to send them. It must not send an
    // empty piece, since a chunk of size zero ends a chunked body.
    response.SetChunked(true);
    response.Complete();
    EXPECT_EQ(sink.headerCalls, 1);
    EXPECT_TRUE(sink.pieces.empty());
    EXPECT_EQ(sink.finishCalls, 1);
}

// A filter that upper-cases the body and says so in a header; it sees the final length.
class TUpperFilter final : public TResponseFilter {
public:
    explicit TUpperFilter(std::int64_t* seenLength) : seenLength_(seenLength) {}
    // The returned stream belongs to the filter and keeps a pointer to downstream, so both must
    // live until Finish has written its last byte.
    TOutStream* OnHeaders(int, THeaderCollection& headers, bool, std::int64_t length, TOutStream& downstream) override {
        *seenLength_ = length;
        headers.Add("X-Filtered", "yes");
        stream_.downstream = &downstream;
        return &stream_;
    }
    void Finish() override { stream_.downstream->Write("!"); }

private:
    struct Upper final : TOutStream {
        void Write(const void* data, std::size_t size) override {
            std::string s(static_cast<const char*>(data), size);
            // toupper is undefined for most negative values, so the char goes through unsigned
            // char first.
            for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            downstream->Write(s);
        }
        using TOutStream::Write;
        TOutStream* downstream = nullptr;
    } stream_;
    std::int64_t* seenLength_;
};

TEST(WebResponse, FiltersSeeHeadersAndRewriteTheBody) {
    for (bool chunked : {false, true}) {
        TRecordingSink sink;
        TWebResponse response(sink);
        std::int64_t seen = 0;
        response.AddFilter(std::make_unique<TUpperFilter>(&seen));
        response.SetChunked(chunked);
        response.Body().Write("abc");
        response.Complete();
        // A buffered response knows its length, 3 for abc, when the filter sees the headers; a
        // chunked one does not and passes -1.
        EXPECT_EQ(seen, chunked ? -1 : 3);
        EXPECT_EQ(sink.Header("X-Filtered"), "yes");
        std::string body;
        for (const auto& p : sink.pieces) body += p;
        EXPECT_EQ(body, "ABC!");
        if (!chunked) {
            // Counted behind the filter: ABC plus the "!" that its Finish adds.
            EXPECT_EQ(sink.Header("Content-Length"), "4");
        }
    }
}

class TRecordingModule final : public TWebModule {
public:
    // The list is held by reference and shared with the middlewares, so it must outlive the
    // module.
    TRecordingModule(std::string base, std::vector<std::string>& trace) : TWebModule(std::move(base)), trace_(trace) {}
    void ProcessRequest(TWebContext&) override { trace_.push_back("module"); }

private:
    std::vector<std::string>& trace_;
};

class TNamedMiddleware final : public TMiddleware {
public:
    TNamedMiddleware(std::string name, std::vector<std::string>& trace) : name_(std::move(name)), trace_(trace) {}
    void Process(TWebContext&, const std::function<void()>& next) override {
        trace_.push_back(name_ + "+");
        // The rest of the chain runs inside this call, so the "-" entry lands after the inner
        // middlewares and the module are done.
        next();
        trace_.push_back(name_ + "-");
    }

private:
    std::string name_;
    std::vector<std::string>& trace_;
};

TEST(WebModule, MiddlewareRunsAroundProcessRequestInOrder) {
    std::vector<std::string> trace;
    TRecordingModule module("/api/v1/", trace);
    EXPECT_EQ(module.BaseSegments(), (std::vector<std::string>{"api", "v1"}));
    module.AddMiddleware(std::make_unique<TNamedMiddleware>("a", trace));
    module.AddMiddleware(std::make_unique<TNamedMiddleware>("b", trace));
    TRecordingSink sink;
    TWebRequest request("GET", "/", {}, "", "");
    TWebResponse response(sink);
    TWebContext context(request, response, {});
    module.Handle(context);
    EXPECT_EQ(trace, (std::vector<std::string>{"a+", "b+", "module", "b-", "a-"}));
}

}  // namespace
}  // namespace quillon::http
