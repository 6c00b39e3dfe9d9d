// The client library and quillon-sql against a server that breaks the protocol: a malformed
// answer ends in a clear client error (in the shell a message and exit status 2, never an abort),
// a server's error text of any length or expansion is cut at its limit, a silent server ends in a
// time-out, and a date or time out of range is an error of that value alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostileServer.h"
#include "QuillonSqlProcess.h"
#include "client/CodecError.h"
#include "client/RequestBody.h"
#include "client/ResponseWriter.h"
#include "client/ServerErrorText.h"
#include "client/Session.h"
#include "integration/FreePort.h"

namespace {

using namespace quillon;
using namespace std::chrono_literals;
using client::TFieldDesc;
using client::TSession;
using client::TSessionOptions;
using quillon::testing::HttpAnswer;
using quillon::testing::RunSql;
using quillon::testing::THostileServer;

using TAnswers = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Answers of "fields" and "openfields" for a query of `fields` that returns `rows`.
TAnswers QueryAnswers(const std::vector<TFieldDesc>& fields, const std::vector<client::TWireRow>& rows) {
    // The two paths serve the two steps of quillon-sql: describing the statement, then fetching
    // its rows. Both use the same field list, so the answers agree with each other.
    return {{"/fields", HttpAnswer(200, {}, client::EncodeFieldDescs(fields))},
            {"/openfields", HttpAnswer(200, {}, client::EncodeResponse({fields, true, rows, std::nullopt}))}};
}

// The text of a 500 answer: the error's kind, then a message of `length` bytes of 'x'.
std::string ErrorText(std::size_t length) {
    // With length 0 this is the bare head, which the tests use to measure it and to open the
    // endless stream.
    return "Exception Class: EDatabaseError \r\nMessage: " + std::string(length, 'x');
}

// A zlib stream of more than 1 GiB of error text in about 1 MB, which never ends: after a full
// flush the compressor refers to nothing before, so its output for one block of 'x' stands for
// that block wherever it is repeated.
std::string DeflateBomb() {
    const std::string block(1 << 20, 'x');
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    // Captures the stream by reference, so successive calls continue one zlib stream. deflateBound
    // gives room for the worst case, and avail_out then holds the unused rest, which is trimmed
    // off.
    auto deflateBlock = [&](const std::string& input) {
        std::string out(deflateBound(&stream, input.size()), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FULL_FLUSH);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    // The order matters: the first call also emits the zlib header, which may occur just once, so
    // the error head goes first and only the second output is repeated. 1024 copies of 1 MiB make
    // the 1 GiB. No call uses Z_FINISH, so the stream has neither a final block nor a checksum.
    std::string bomb = deflateBlock(ErrorText(0));
    const std::string repeated = deflateBlock(block);
    deflateEnd(&stream);
    for (int i = 0; i < 1024; ++i) bomb += repeated;
    return bomb;
}

std::string Deflated(const std::string& text) {
    std::string out(compressBound(text.size()), '\0');
    // Goes in as the room available and comes back as the size written, which the resize then
    // applies. Unlike the stream above, this one is complete.
    uLongf length = out.size();
    compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(length);
    return out;
}

TSessionOptions Options(const std::string& url, const client::TTimeouts& timeouts = {}) {
    TSessionOptions options;
    options.Url = url;
    options.Timeouts = timeouts;
    return options;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::vector<TFieldDesc> kDateField = {{"D", dbaccess::ftDate, 0, 0, false}};

// One broken answer, met twice: first by a direct library call, then by quillon-sql as a separate
// process. Both have to report the same Message.
struct TMalformedCase {
    const char* Label;
    TAnswers Answers;
    // Run by quillon-sql, which describes it, then executes or queries it; none: the library alone.
    const char* Sql;
    std::function<void(TSession&)> Call;  // the library call that meets the answer
    // Looked for as a part of the exception's text and of the shell's error output, so what
    // surrounds it may change.
    const char* Message;
};

TEST(ClientHostileServer, MalformedAnswersEndInAClientError) {
    auto execute = [](TSession& s) { s.Execute("update t set x = 1"); };
    auto query = [](TSession& s) { while (s.Query("select d from t")->Next()) {} };
    // A valid answer without rows, followed by an Int32 of 4 and a single byte, so the data stops
    // three bytes short of what it announces.
    const std::string rowsWithCutValue = client::EncodeResponse({kDateField, true, {}, std::nullopt}) +
                                         client::wire::Int32(4) + "\x01";
    // The number has to be valid as a whole: "12abc" must not pass as 12, and 2147483648 is one
    // more than an Int32 can hold. The error quotes the header as received, with empty quotes when
    // it is missing.
    const std::vector<TMalformedCase> cases = {
        {"execute without rows affected", {{"/execute", HttpAnswer(200, {}, "")}}, "update t set x = 1", execute,
         "no valid remdb-rows-affected (\"\")"},
        {"execute with rows affected that are no number",
         {{"/execute", HttpAnswer(200, {"remdb-rows-affected: 12abc"}, "")}}, "update t set x = 1", execute,
         "no valid remdb-rows-affected (\"12abc\")"},
        {"execute with rows affected beyond Int32",
         {{"/execute", HttpAnswer(200, {"remdb-rows-affected: 2147483648"}, "")}}, "update t set x = 1", execute,
         "no valid remdb-rows-affected (\"2147483648\")"},
        {"an answer that is no HTTP", {{"/execute", "HTTP/1.1 200 OK\r\ncontent-length: many\r\n\r\n"}},
         "update t set x = 1", execute, "malformed answer from 127.0.0.1"},
        {"rows cut inside a value",
         {{"/fields", HttpAnswer(200, {}, client::EncodeFieldDescs(kDateField))},
          {"/openfields", HttpAnswer(200, {}, rowsWithCutValue)}},
         "select d from t", query, "response ends inside a record"},
        {"config without its version",
         {{"/config", HttpAnswer(200, {}, R"({"config":{"sqldialect":"x","instancetimeout":1}})")}}, nullptr,
         [](TSession& s) { s.Config(); }, "the config answer holds no integer \"version\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        THostileServer server;
        for (const auto& [path, answer] : c.Answers) server.Answer(path, answer);
        TSession session(Options(server.Url()));
        // Catches EConnectionError alone: any other exception type leaves the test body and fails
        // the test. ADD_FAILURE, unlike FAIL, does not return, so the shell is still tried after a
        // library call that raised nothing.
        try {
            c.Call(session);
            ADD_FAILURE() << "no error";
        } catch (const client::EConnectionError& e) {
            EXPECT_TRUE(Contains(e.what(), c.Message)) << e.what();
        }
        if (!c.Sql) continue;
        const auto run = RunSql({"--url", server.Url(), "-e", c.Sql});
        EXPECT_EQ(run.Status, 2) << run.Err;
        EXPECT_TRUE(Contains(run.Err, c.Message)) << run.Err;
    }
}

struct TErrorTextCase {
    const char* Label;
    std::vector<std::string> Headers;
    std::string Body;
    std::string Message;  // as the client gives it
};

TEST(ClientHostileServer, TheServersErrorTextIsKeptUpToItsLimit) {
    const std::string cutNote = " [cut: the server sent more than 64 KiB]";
    // The limit counts the whole text, head included. The head takes 43 bytes, so with the 64 KiB
    // named in the note 65536 - 43 = 65493 bytes of the message remain.
    const std::string kept(client::kErrorTextLimit - ErrorText(0).size(), 'x');
    // The last two cases expect the same message because the limit applies to the expanded text:
    // about 1 MB on the wire must not grow to 1 GiB in the client.
    const std::vector<TErrorTextCase> cases = {
        {"short, deflated", {"content-encoding: deflate"}, Deflated(ErrorText(5)), "xxxxx"},
        {"long", {}, ErrorText(1 << 20), kept + cutNote},
        {"deflated past 1 GiB, never ending", {"content-encoding: deflate"}, DeflateBomb(), kept + cutNote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        THostileServer server;
        server.Answer("/execute", HttpAnswer(500, c.Headers, c.Body));
        TSession session(Options(server.Url()));
        try {
            session.Execute("update t set x = 1");
            ADD_FAILURE() << "no error";
        } catch (const client::EServerError& e) {
            // The kind stands at the front of the text, so it survives the cut.
            EXPECT_EQ(e.Kind(), "EDatabaseError");
            EXPECT_EQ(e.what(), c.Message);
        }
        const auto run = RunSql({"--url", server.Url(), "-e", "update t set x = 1"});
        // Status 1 means that the server reported an error, while the broken answers and time-outs
        // in the other tests end in 2. Scripts can tell the two apart by it.
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(run.Err, "ERROR: " + c.Message + "\n");
    }
}

// A listener whose queue is full (one connection waits in it, none is accepted): the system
// drops the handshake of any further connection, which is then never made.
class TFullListener {
public:
    TFullListener() {
        // port_ goes in as 0 and holds the real port afterwards, so the address below can be
        // filled in only after this call.
        listener_ = quillon::testing::ListeningSocket(0, port_, INADDR_LOOPBACK);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        waiting_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The system completes this handshake although nobody calls accept, so a blocking connect
        // returns. The connection then keeps the queue's one place for as long as the object
        // lives.
        if (::connect(waiting_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot fill the listener's queue");
    }
    ~TFullListener() {
        ::close(waiting_);
        ::close(listener_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Both descriptors belong to the object and stay open until its destructor runs, so a test
    // must keep it alive while it expects connects to hang.
    int listener_ = -1;
    int waiting_ = -1;
    std::uint16_t port_ = 0;
};

TEST(ClientHostileServer, TimeOutsEndTheWaitForASilentServer) {
    THostileServer silent;
    // No answer at all for this path: the connection is made, then nothing comes. The session's
    // constructor already waits for an answer, which is why constructing it is enough to run into
    // the time-out.
    silent.Answer("/", std::nullopt);
    const TFullListener full;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {silent.Url(), "the server " + silent.Url().substr(7) + " was silent for 1 s (read time-out)"},
        {full.Url(), "cannot connect to " + full.Url().substr(7) + ": no connection within 1 s (connect time-out)"},
    };
    for (const auto& [url, message] : cases) {
        SCOPED_TRACE(url);
        try {
            TSession session(Options(url, {1s, 1s}));
            ADD_FAILURE() << "no time-out";
        } catch (const client::EConnectionError& e) {
            EXPECT_EQ(e.what(), message);
        }
        // The single --timeout option has to govern both waits, as the read and the connect case
        // expect 1 s here alike.
        const auto run = RunSql({"--url", url, "--timeout", "1", "-e", "select 1 from t"});
        EXPECT_EQ(run.Status, 2);
        EXPECT_TRUE(Contains(run.Err, message)) << run.Err;
    }
    // --timeout takes whole seconds, nothing else.
    for (const std::string bad : {"-1", "1.5", "", "30s"}) {
        const auto run = RunSql({"--timeout", bad, "-e", "select 1 from t"});
        EXPECT_EQ(run.Status, 2) << bad;
        EXPECT_TRUE(Contains(run.Err, "--timeout takes a whole number of seconds")) << run.Err;
    }
}

TEST(ClientHostileServer, ADateOrTimeOutOfRangeIsAnErrorOfThatValueAlone) {
    const std::vector<TFieldDesc> fields = {{"DT", dbaccess::ftDateTime, 0, 0, false},
                                            {"D", dbaccess::ftDate, 0, 0, false},
                                            {"N", dbaccess::ftInteger, 0, 0, false}};
    using client::wire::Double, client::wire::Int32;
    // The first row holds a NaN and day 0, both outside the range, next to a valid 7. In the
    // second, 86400000 ms per day times 738895 days is midnight of the same day as day number
    // 738895: 2024-01-10, where day 1 is 0001-01-01.
    const std::vector<client::TWireRow> rows = {
        {{Double(std::numeric_limits<double>::quiet_NaN())}, {Int32(0)}, {Int32(7)}},
        {{Double(86'400'000.0 * 738'895)}, {Int32(738'895)}, {Int32(8)}}};
    THostileServer server;
    for (const auto& [path, answer] : QueryAnswers(fields, rows)) server.Answer(path, answer);

    TSession session(Options(server.Url()));
    auto result = session.Query("select dt, d, n from t");
    ASSERT_TRUE(result->Next());
    // Next has already accepted the row: the range is checked when a value is turned into text.
    // The rest of the row and the rows after it therefore stay readable.
    EXPECT_THROW(result->Value(0).Text(), client::EInvalidValueError);
    EXPECT_THROW(result->Value(1).Text(), client::EInvalidValueError);
    EXPECT_EQ(result->Value(2).Text(), "7");
    ASSERT_TRUE(result->Next());
    EXPECT_EQ(result->Value(0).Text(), "2024-01-10 00:00:00");
    EXPECT_FALSE(result->Next());

    // The shell replaces a bad value by a note in angle brackets and still exits with 0. In the
    // table the notes are the longest entries, 28 and 29 characters, and so set the width of their
    // columns.
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"csv", "DT,D,N\r\n<invalid date-time (nan ms)>,<invalid date (day number 0)>,7\r\n"
                "2024-01-10 00:00:00,2024-01-10,8\r\n"},
        {"table", " DT                           | D                             | N\n"
                  "------------------------------+-------------------------------+---\n"
                  " <invalid date-time (nan ms)> | <invalid date (day number 0)> | 7\n"
                  " 2024-01-10 00:00:00          | 2024-01-10                    | 8\n"
                  "(2 rows)\n"},
    };
    for (const auto& [format, expected] : formats) {
        const auto run = RunSql({"--url", server.Url(), "--format", format, "-e", "select dt, d, n from t"});
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out, expected) << format;
    }
}

}  // namespace
