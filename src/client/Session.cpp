/*
 * Turns each call into an HTTP exchange with the server and its answer into a value or an
 * exception. A call builds its body and hands it to Send; SendOnce adds the headers, waits for the
 * status and sorts it into an answer, a null pointer for a remote database that is gone, or a
 * throw. Send decides by inTransaction_ whether a gone database may be replaced unnoticed, so that
 * flag must be right before a request starts. An empty id_ marks a session without a database,
 * which Send refuses.
 */
#include "client/Session.h"

#include <openssl/evp.h>

#include <charconv>

#include "client/ClientError.h"
#include "client/ServerErrorText.h"
#include "protocol/Wire.h"

namespace quillon::client {

namespace {

// The "config" answer is a short object; a longer one is not read to its end.
constexpr std::size_t kLongestConfig = 64 * 1024;

std::string Base64(std::string_view bytes) {
    // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes and then a NUL, hence
    // the + 1. For 5 bytes the buffer is 4 * 2 + 1 = 9; the call returns 8, and the resize cuts
    // off the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

[[noreturn]] void MissingMember(std::string_view member, const char* what) {
    throw EConnectionError("the config answer holds no " + std::string(what) + " \"" + std::string(member) + "\"");
}

// Searches for the quoted name with its colon instead of parsing the JSON. The value must follow
// the colon directly, since from_chars skips no blanks.
std::int64_t JsonInteger(std::string_view json, std::string_view member) {
    const std::string key = "\"" + std::string(member) + "\":";
    const auto at = json.find(key);
    if (at == std::string_view::npos) MissingMember(member, "integer");
    const char* end = json.data() + json.size();
    std::int64_t value = 0;
    const auto [next, error] = std::from_chars(json.data() + at + key.size(), end, value);
    // The number must run up to a comma, a closing brace or the end: 3 is taken from "version":3,
    // while 3.5 stops at the point and is refused.
    if (error != std::errc() || (next != end && *next != ',' && *next != '}')) MissingMember(member, "integer");
    return value;
}

std::string JsonString(std::string_view json, std::string_view member) {
    const std::string key = "\"" + std::string(member) + "\":\"";
    auto at = json.find(key);
    if (at == std::string_view::npos) MissingMember(member, "text");
    std::string value;
    for (at += key.size(); at < json.size() && json[at] != '"'; ++at) {
        if (json[at] == '\\' && at + 1 < json.size()) ++at;
        value += json[at];
    }
    if (at == json.size()) MissingMember(member, "text");
    return value;
}

// The "remdb-rows-affected" of an execute answer: an Int32 in decimal, nothing around it.
std::int32_t RowsAffected(const THttpExchange& answer) {
    const std::string text = answer.Header(protocol::kRowsAffectedHeader);
    std::int32_t rows = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rows);
    // Comparing end with the end of the text refuses a number with something behind it, such as
    // "12 "; 2147483648 is refused through error, as it exceeds the Int32 range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw EConnectionError("the execute answer holds no valid remdb-rows-affected (\"" + text + "\")");
    return rows;
}

}  // namespace

// options_ is declared before url_ and so is set first, which lets url_ read the Url moved into
// it. If Open throws, no session exists and the destructor does not run.
TSession::TSession(TSessionOptions options)
    : options_(std::move(options)), url_(TServerUrl::Parse(options_.Url)) {
    if (!options_.UserName.empty() || !options_.Password.empty())
        authorization_ = "Basic " + Base64(options_.UserName + ":" + options_.Password);
    Open();
}

TSession::~TSession() {
    try {
        Close();
    } catch (const EClientError&) {
        // The server drops a remote database nobody uses after its idle time anyway.
    }
}

void TSession::Open() {
    // The old state goes first: if the request fails, id_ stays empty and Send refuses further
    // calls.
    id_.clear();
    inTransaction_ = false;
    auto answer = SendOnce("", "", "");
    id_ = answer->Header(protocol::kDbIdHeader);
    if (id_.empty()) throw EConnectionError("the server created no remote database (no remdb-db-id)");
}

void TSession::Close() {
    if (id_.empty()) return;
    // Send and the request header still need id_ here. If Send throws, the clearing below is
    // skipped, so a later Close can try again.
    Send("removedb", "");
    id_.clear();
}

THttpRequest TSession::Request(const std::string& command, const std::string& body) const {
    THttpRequest request;
    request.Path = "/" + command;
    request.Body = body;
    if (!authorization_.empty()) request.Headers.emplace_back("authorization", authorization_);
    if (command.empty()) {
        if (!options_.ClientId.empty()) request.Headers.emplace_back(protocol::kClientIdHeader, options_.ClientId);
    } else {
        request.Headers.emplace_back(protocol::kDbIdHeader, id_);
        // A remote database that is gone must not come back silently in the middle of a transaction.
        request.Headers.emplace_back(protocol::kDbRecreateHeader, protocol::kDenyRecreate);
    }
    return request;
}

std::unique_ptr<THttpExchange> TSession::SendOnce(const std::string& command, const std::string& body,
                                                  const std::string& contentType) {
    THttpRequest request = Request(command, body);
    if (!contentType.empty()) request.Headers.emplace_back("content-type", contentType);
    if (command == "openfields" || command == "fields") {
        request.Headers.emplace_back("te", "chunked");
        if (options_.Deflate) request.Headers.emplace_back("accept-encoding", "deflate");
    }
    // One switch serves all requests of the session, so it is reset before the next exchange gets
    // it.
    cancel_.Reset();
    auto answer = std::make_unique<THttpExchange>(url_, options_.Tls, options_.Timeouts, request, cancel_);
    const int status = answer->Status();
    // The server says after every request of a remote database whether its transaction is open
    // (a failed commit, a lost connection end it); an older server says nothing.
    if (const std::string state = answer->Header(protocol::kTransactionHeader); !state.empty())
        inTransaction_ = state == protocol::kTransactionOpen;
    if (status == 200 || (status == 201 && command.empty())) return answer;
    // A null result means just this status; Send reacts to it by opening a new database.
    if (status == 410) return nullptr;
    if (status == 500) {
        // Long error texts may pass the server's general compression stage.
        std::unique_ptr<TInflateSource> inflate;
        throw ErrorFromAnswer(Uncompressed(*answer, answer->Header("content-encoding"), inflate),
                              answer->Header(protocol::kErrorCodeHeader));
    }
    if (status == 401) throw EConnectionError("the server refused the credentials (401)");
    throw EConnectionError("the server answered /" + command + " with status " + std::to_string(status));
}

std::unique_ptr<THttpExchange> TSession::Send(const std::string& command, const std::string& body,
                                              const std::string& contentType) {
    if (id_.empty()) throw EClientError("the remote database is closed");
    if (auto answer = SendOnce(command, body, contentType)) return answer;
    // Repeating the request now would run it without the earlier statements of its transaction.
    // The new database is opened before the throw, so that the next call finds a usable session.
    if (inTransaction_) {
        inTransaction_ = false;
        Open();
        throw EServerError("", "the remote database expired on the server; its transaction was rolled back");
    }
    Open();
    if (auto answer = SendOnce(command, body, contentType)) return answer;
    throw EConnectionError("the server dropped the new remote database at once");
}

std::string TSession::StatementBody(std::string_view sql, const TParams& params) {
    TRequestBody body = TRequestBody::Single(sql);
    params.AppendTo(body);
    return body.Bytes();
}

std::int32_t TSession::Execute(std::string_view sql, const TParams& params) {
    return RowsAffected(*Send("execute", StatementBody(sql, params)));
}

std::int32_t TSession::ExecuteBatch(std::string_view sql, const TBatch& batch) {
    TRequestBody body = TRequestBody::Batch(sql, batch.RowCount());
    batch.AppendTo(body);
    return RowsAffected(*Send("execute", body.Bytes(), std::string(protocol::kBatchParamsContentType)));
}

std::vector<TFieldDesc> TSession::Describe(std::string_view sql, const TParams& params) {
    auto answer = Send("fields", StatementBody(sql, params));
    std::unique_ptr<TInflateSource> inflate;
    TResponseReader reader(Uncompressed(*answer, answer->Header("content-encoding"), inflate));
    auto fields = reader.ReadFieldDescs(false);
    // The server can report an error in the body after a status of 200. The headers are out by
    // then, so the code comes from the trailer, which follows the body.
    if (reader.Error()) throw ErrorFromErrorRecord(*reader.Error(), answer->Trailer(protocol::kErrorCodeHeader));
    return fields;
}

std::unique_ptr<TResultSet> TSession::Query(std::string_view sql, const TParams& params) {
    return std::make_unique<TResultSet>(Send("openfields", StatementBody(sql, params)));
}

void TSession::Begin() {
    Send("begin", "");
    // Set only after the request: if it were set before, an expired database would raise an error
    // here instead of being created anew.
    inTransaction_ = true;
}

void TSession::Commit() { EndTransaction("commit"); }
void TSession::Rollback() { EndTransaction("rollback"); }

void TSession::EndTransaction(const std::string& command) {
    // Whatever the answer, the server holds no transaction for this remote database afterwards.
    try {
        // inTransaction_ must stay set during this call. Cleared earlier, it would let Send repeat
        // a commit on a new database instead of reporting the lost transaction.
        Send(command, "");
    } catch (...) {
        inTransaction_ = false;
        throw;
    }
    inTransaction_ = false;
}

TServerConfig TSession::Config() {
    const TBodyStart answer = ReadStart(*Send("config", ""), kLongestConfig);
    // Checked before the members are read, as JsonInteger accepts a number that ends with the
    // text: 300000 cut after 300 would pass as 300.
    if (answer.Cut)
        throw EConnectionError("the config answer is longer than " + std::to_string(kLongestConfig) + " bytes");
    const std::string& json = answer.Bytes;
    return TServerConfig{static_cast<int>(JsonInteger(json, "version")), JsonString(json, "sqldialect"),
                         JsonInteger(json, "instancetimeout")};
}

}  // namespace quillon::client
