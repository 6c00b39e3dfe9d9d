/*
 * Appends field descriptions and error records in the byte order in which ReadFieldDesc and
 * ReadLength take them apart.
 */
#include "protocol/AnswerRecord.h"

namespace quillon::protocol {

bool PutFieldDesc(std::string& out, const TFieldDesc& desc) {
    if (!PutLengthPrefixed(out, desc.Name)) return false;
    out.push_back(static_cast<char>(desc.DataType));
    coding::PutFixed(out, desc.Precision);
    coding::PutFixed(out, desc.Size);
    out.push_back(desc.Required ? '\1' : '\0');
    return true;
}

bool PutErrorRecord(std::string& out, std::string_view text) {
    coding::PutFixed(out, kErrorRecordMarker);
    if (PutLengthPrefixed(out, text)) return true;
    // Takes the marker off again, so a refused text leaves `out` unchanged.
    out.resize(out.size() - sizeof kErrorRecordMarker);
    return false;
}

}  // namespace quillon::protocol
