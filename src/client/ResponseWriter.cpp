/*
 * Builds answer bodies by appending records to a string, in the order TResponseReader expects
 * them. Each Put function reports by its result whether the record could be written; if not, the
 * size of the text or value goes to RefuseOversized.
 */
#include "client/ResponseWriter.h"

#include "common/Coding.h"
#include "protocol/AnswerRecord.h"
#include "protocol/Wire.h"

namespace quillon::client {

std::string EncodeFieldDescs(const std::vector<TFieldDesc>& fields) {
    std::string bytes;
    for (const auto& field : fields)
        if (!protocol::PutFieldDesc(bytes, field)) RefuseOversized(field.Name.size());
    return bytes;
}

std::string EncodeRow(const TWireRow& row) {
    std::string bytes;
    for (const auto& value : row)
        if (!protocol::PutValue(bytes, value.Bytes)) RefuseOversized(value.Bytes.size());
    return bytes;
}

std::string EncodeErrorRecord(std::string_view text) {
    std::string bytes;
    if (!protocol::PutErrorRecord(bytes, text)) RefuseOversized(text.size());
    return bytes;
}

std::string EncodeResponse(const TDecodedResponse& response) {
    std::string bytes = EncodeFieldDescs(response.Fields);
    // Follows the flag, not the presence of fields, so an answer whose descriptions were cut short
    // by an error is written without a separator, as it was read.
    if (response.Separator) coding::PutFixed(bytes, protocol::kFieldsDataSeparator);
    for (const auto& row : response.Rows) bytes += EncodeRow(row);
    if (response.Error) bytes += EncodeErrorRecord(*response.Error);
    return bytes;
}

}  // namespace quillon::client
