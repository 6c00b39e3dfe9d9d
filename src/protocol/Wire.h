#pragma once
// The names and markers of the remote database protocol that server (src/remotedb) and client
// (src/client) both speak: request and answer headers, content types, and the Int32 markers that
// stand where a length would in answer bodies. One home, so the two sides cannot drift apart.

#include <cstdint>
#include <string_view>

namespace quillon::protocol {

// Headers (names compared ignoring case).
inline constexpr std::string_view kDbIdHeader = "remdb-db-id";
inline constexpr std::string_view kDbRecreateHeader = "remdb-db-recreate";
inline constexpr std::string_view kDenyRecreate = "deny";  // the one value, compared exactly
inline constexpr std::string_view kDbTimeoutHeader = "remdb-db-timeout";
inline constexpr std::string_view kClientIdHeader = "remdb-client-id";
inline constexpr std::string_view kStmtIdHeader = "remdb-stmt-id";
inline constexpr std::string_view kStmtTimeoutHeader = "remdb-stmt-timeout";
inline constexpr std::string_view kRowsAffectedHeader = "remdb-rows-affected";
// What an answer tells a program beside status and body (headers; trailers of a chunked answer
// whose error came after its headers): the error's code and the database's error number, whether
// the remote database's transaction is open after the request, the row a batch failed at, and
// (on "config") what the server offers.
inline constexpr std::string_view kErrorCodeHeader = "remdb-error-code";
inline constexpr std::string_view kErrorGdsHeader = "remdb-error-gds";
inline constexpr std::string_view kTransactionHeader = "remdb-transaction";
inline constexpr std::string_view kTransactionOpen = "open";
inline constexpr std::string_view kTransactionNone = "none";
inline constexpr std::string_view kFailedRowHeader = "remdb-failed-row";
inline constexpr std::string_view kCapabilitiesHeader = "remdb-capabilities";
inline constexpr std::string_view kCapabilities = "error-codes, transaction-state, failed-row, stmt-timeout, retry-after";

// Content types: the request body of a batch, and the answers of "fields", "open", "openfields".
inline constexpr std::string_view kBatchParamsContentType = "application/vnd.varnel.remdb.sqlbatchparams";
inline constexpr std::string_view kFieldsContentType = "application/vnd.varnel.remdb.fields";
inline constexpr std::string_view kDataContentType = "application/vnd.varnel.remdb.data";
inline constexpr std::string_view kDataFieldsContentType = "application/vnd.varnel.remdb.datafields";

// Markers of answer bodies where a length is expected: the end of the field descriptions of
// "openfields", and the start of the error record.
inline constexpr std::int32_t kFieldsDataSeparator = -1;
inline constexpr std::int32_t kErrorRecordMarker = -2;

}  // namespace quillon::protocol
