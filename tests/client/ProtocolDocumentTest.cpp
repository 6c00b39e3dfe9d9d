// docs/PROTOCOL.md cannot drift from the code: every hex dump in it is decoded with the client
// codec and encoded again to the same bytes, and every request dump is read by the server's own
// decoder as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/RequestBody.h"
#include "common/ErrorCodes.h"
#include "protocol/Wire.h"
#include "client/ResponseReader.h"
#include "client/ResponseWriter.h"
#include "dbaccess/DBParam.h"
#include "remotedb/StatementBody.h"

namespace {

using namespace quillon;

// One fenced hex block of the document, with the number of its opening fence line for failure
// messages.
struct TDump {
    std::string Info;  // what follows "hex" on the fence line
    std::string Bytes;
    int Line = 0;
};

// A file that cannot be read yields an empty string, which the tests report as missing examples or
// names.
std::string ReadDocument() {
    std::ifstream in(QUILLON_PROTOCOL_DOCUMENT, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A dump line is hex byte pairs separated by single blanks; two blanks start the comment.
std::string LineBytes(const std::string& line, int lineNumber) {
    // Without two blanks find returns npos and the whole line is taken. "01 ff  a comment" gives
    // the two bytes 01 and ff, and a line that begins with two blanks gives none.
    const std::string hex = line.substr(0, line.find("  "));
    std::string bytes;
    std::istringstream tokens(hex);
    std::string token;
    while (tokens >> token) {
        // stoi alone would be too lenient: it reads "+5" as 5 and stops silently at the first
        // character that is no digit, as in "1g". The casts are needed because isxdigit is
        // undefined for negative char values.
        if (token.size() != 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
            !std::isxdigit(static_cast<unsigned char>(token[1])))
            throw std::runtime_error("line " + std::to_string(lineNumber) + ": '" + token + "' is not a hex byte");
        bytes += static_cast<char>(std::stoi(token, nullptr, 16));
    }
    return bytes;
}

// Walks the document line by line with `open` as its state: null outside a dump, otherwise the
// dump that receives the bytes. Blocks fenced in another way are skipped.
std::vector<TDump> Dumps(const std::string& document) {
    std::vector<TDump> dumps;
    std::istringstream lines(document);
    std::string line;
    int number = 0;
    // Points into the vector, which is valid because push_back runs only while no dump is open; a
    // reallocation can therefore never leave it dangling.
    TDump* open = nullptr;
    while (std::getline(lines, line)) {
        ++number;
        if (open) {
            if (line == "```") open = nullptr;
            else open->Bytes += LineBytes(line, number);
        } else if (line.starts_with("```hex ")) {
            // 7 is the length of "```hex ", so "```hex data fields=2" leaves "data fields=2".
            dumps.push_back({line.substr(7), {}, number});
            open = &dumps.back();
        }
    }
    return dumps;
}

// DecodeData has to be told how many fields a row has, so the fence line carries the number: "data
// fields=2" gives 2. Throwing makes a forgotten count fail the test instead of decoding with a
// guess.
std::size_t FieldCount(const std::string& info) {
    std::smatch match;
    if (!std::regex_search(info, match, std::regex("fields=(\\d+)")))
        throw std::runtime_error("a data dump names its field count (fields=N)");
    return std::stoul(match[1]);
}

// Takes a request dump through both decoders: the client's, which must also encode back to the
// same bytes, and the server's, whose results are compared with the client's.
void CheckRequest(const TDump& dump, bool batch) {
    const client::TDecodedRequest request = client::DecodeRequest(dump.Bytes, batch);
    EXPECT_EQ(client::EncodeRequest(request), dump.Bytes);
    EXPECT_FALSE(request.Sql.empty());
    // Only a batch carries an array size, so its presence must match the kind of the dump.
    EXPECT_EQ(request.ArraySize.has_value(), batch);

    // The server takes it as the document says: the same text and the same records.
    remotedb::TStatementBody body(dump.Bytes, batch);
    EXPECT_EQ(body.Sql(), request.Sql);
    dbaccess::TDBParamList params;
    ASSERT_NO_THROW(params = body.TakeParams());
    // Fatal on a mismatch, because the loop after it indexes both lists with the same i.
    ASSERT_EQ(params.size(), request.Params.size());
    for (std::size_t i = 0; i < params.size(); ++i) EXPECT_EQ(params[i]->ParamName(), request.Params[i].Name);
    if (!batch) return;
    // A batch's rows are decoded as it runs; every one of them decodes.
    ASSERT_EQ(body.BatchRows(), static_cast<std::size_t>(*request.ArraySize));
    // Rows are read one after the other into the same parameter list. The row number in the
    // message tells which one failed.
    for (std::size_t row = 0; row < body.BatchRows(); ++row) EXPECT_NO_THROW(body.ReadBatchRow(params)) << row;
}

// The second check keeps the round trip from passing on nothing: a decoded answer must hold
// fields, rows or an error.
void CheckAnswer(const TDump& dump, const client::TDecodedResponse& decoded) {
    EXPECT_EQ(client::EncodeResponse(decoded), dump.Bytes);
    EXPECT_TRUE(!decoded.Fields.empty() || !decoded.Rows.empty() || decoded.Error);
}

// Splits the document into dumps and sends each to the check for its kind. The kinds seen are
// collected, so that an example removed from the document is noticed too.
TEST(ProtocolDocument, EveryHexDumpDecodesAndEncodesToItsOwnBytes) {
    const std::vector<TDump> dumps = Dumps(ReadDocument());
    ASSERT_GE(dumps.size(), 8u) << "the examples of docs/PROTOCOL.md are missing";
    std::vector<std::string> kinds;
    for (const TDump& dump : dumps) {
        SCOPED_TRACE("dump at docs/PROTOCOL.md line " + std::to_string(dump.Line) + " (" + dump.Info + ")");
        // The first word of the info is the kind; an info without a blank is the kind as a whole.
        const std::string kind = dump.Info.substr(0, dump.Info.find(' '));
        kinds.push_back(kind);
        ASSERT_FALSE(dump.Bytes.empty());
        if (kind == "request") CheckRequest(dump, false);
        else if (kind == "batch") CheckRequest(dump, true);
        else if (kind == "fields") CheckAnswer(dump, client::DecodeFields(dump.Bytes));
        else if (kind == "data") {
            // Handled apart from the other answers because the decoder needs the field count, and
            // because rows are required here: fields or an error would not do.
            client::TDecodedResponse decoded = client::DecodeData(dump.Bytes, FieldCount(dump.Info));
            EXPECT_EQ(client::EncodeResponse(decoded), dump.Bytes);
            EXPECT_FALSE(decoded.Rows.empty());
        } else if (kind == "datafields") CheckAnswer(dump, client::DecodeFieldsData(dump.Bytes));
        else ADD_FAILURE() << "unknown dump kind " << kind;
    }
    // Guards against a kind without examples, whose check would otherwise never run.
    for (const char* kind : {"request", "batch", "fields", "data", "datafields"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << "no example of " << kind;
}

// Every header and value a program reads, and every code of the server's own, is documented.
TEST(ProtocolDocument, NamesEveryAnswerHeaderCodeAndCapability) {
    const std::string document = ReadDocument();
    // The quotes belong to the search, so a name that merely occurs within a longer one does not
    // count as documented.
    const auto documented = [&](std::string_view name) {
        return document.find("\"" + std::string(name) + "\"") != std::string::npos;
    };
    for (std::string_view header : {protocol::kErrorCodeHeader, protocol::kErrorGdsHeader, protocol::kTransactionHeader,
                                     protocol::kFailedRowHeader, protocol::kCapabilitiesHeader, protocol::kRowsAffectedHeader})
        EXPECT_TRUE(documented(header)) << header;
    EXPECT_TRUE(documented(protocol::kCapabilities));
    // The list is kept by hand: a new code is checked only once it is added here.
    for (const char* code : {error_code::kMalformedBody, error_code::kUnknownType, error_code::kParameterNotFound,
                             error_code::kParameterMissing, error_code::kInvalidValue, error_code::kValueTooLarge,
                             error_code::kAnswerTooLarge, error_code::kNoRows, error_code::kNoTransaction,
                             error_code::kCancelledTimeLimit, error_code::kCancelledClient,
                             error_code::kCancelledAdministrator, error_code::kCancelledStopping,
                             error_code::kConnectionLost, error_code::kDatabaseUnavailable, error_code::kLimitReached,
                             error_code::kUnknownDatabase, error_code::kUnauthorized, error_code::kForbidden,
                             error_code::kUnknownCommand, error_code::kMethodNotAllowed, error_code::kBadRequest,
                             error_code::kDatabaseError, error_code::kInternal})
        EXPECT_TRUE(documented(code)) << code;
}

TEST(ProtocolDocument, ABrokenDumpIsCaught) {
    // The checks above would pass vacuously if decoding forgave anything; a cut body must fail.
    const std::string body = client::TRequestBody::Single("select 1 from rdb$database").Integer("id", 3).Bytes();
    EXPECT_THROW(client::DecodeRequest(body.substr(0, body.size() - 1), false), client::ECodecError);
    // The same for an answer: a single field description that lacks its last two bytes must be
    // refused.
    const std::string fields = client::EncodeFieldDescs({{"ID", 3, 0, 0, true}});
    EXPECT_THROW(client::DecodeFields(fields.substr(0, fields.size() - 2)), client::ECodecError);
}

}  // namespace
