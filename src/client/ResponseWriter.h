#pragma once
// Answer bodies of the statement commands written as the server writes them, the counterpart of
// ResponseReader: for documents and tests that check their examples, and for fake servers.

#include <string>
#include <string_view>
#include <vector>

#include "client/ResponseReader.h"

namespace quillon::client {

// "fields" is EncodeFieldDescs, "open" the rows,
// "openfields" both with protocol::kFieldsDataSeparator between them; any of them may end in an error record.
std::string EncodeFieldDescs(const std::vector<TFieldDesc>& fields);
std::string EncodeRow(const TWireRow& row);
std::string EncodeErrorRecord(std::string_view text);
// The body of a decoded answer again.
std::string EncodeResponse(const TDecodedResponse& response);

}  // namespace quillon::client
