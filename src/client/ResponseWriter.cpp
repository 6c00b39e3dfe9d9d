#include "client/ResponseWriter.h"

#include "common/Coding.h"
#include "protocol/Wire.h"

namespace quillon::client {

std::string EncodeFieldDescs(const std::vector<TFieldDesc>& fields) {
    std::string bytes;
    for (const auto& field : fields) {
        coding::PutFixed<std::int32_t>(bytes, static_cast<std::int32_t>(field.Name.size()));
        bytes += field.Name;
        bytes += static_cast<char>(field.DataType);
        coding::PutFixed(bytes, field.Precision);
        coding::PutFixed(bytes, field.Size);
        bytes += static_cast<char>(field.Required ? 1 : 0);
    }
    return bytes;
}

std::string EncodeRow(const TWireRow& row) {
    std::string bytes;
    for (const auto& value : row) {
        coding::PutFixed<std::int32_t>(bytes, static_cast<std::int32_t>(value.Bytes.size()));
        bytes += value.Bytes;
    }
    return bytes;
}

std::string EncodeErrorRecord(std::string_view text) {
    std::string bytes;
    coding::PutFixed(bytes, protocol::kErrorRecordMarker);
    coding::PutFixed<std::int32_t>(bytes, static_cast<std::int32_t>(text.size()));
    bytes += text;
    return bytes;
}

std::string EncodeResponse(const TDecodedResponse& response) {
    std::string bytes = EncodeFieldDescs(response.Fields);
    if (response.Separator) coding::PutFixed(bytes, protocol::kFieldsDataSeparator);
    for (const auto& row : response.Rows) bytes += EncodeRow(row);
    if (response.Error) bytes += EncodeErrorRecord(*response.Error);
    return bytes;
}

}  // namespace quillon::client
