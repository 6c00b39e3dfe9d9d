#include "remotedb/DataWriter.h"

#include <limits>
#include <string>
#include <vector>

#include "common/Exception.h"

namespace quillon::remotedb {

using namespace quillon::dbaccess;

namespace {

void WriteLengthPrefixed(TOutStream& stream, const void* data, std::size_t size, const char* what) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Exception(std::string(what) + " of " + std::to_string(size) +
                        " bytes is too large for the result format");
    stream.WriteInt32(static_cast<std::int32_t>(size));
    stream.Write(data, size);
}

}  // namespace

void WriteFieldDefs(TOutStream& stream, const TDBDataset& dataset) {
    for (const TFieldDef& def : dataset.FieldDefs()) {
        if (def.DataType == ftUnknown || def.Hidden) continue;
        WriteLengthPrefixed(stream, def.Name.data(), def.Name.size(), "A field name");
        stream.WriteUInt8(def.DataType);
        stream.WriteInt32(def.Precision);
        stream.WriteInt32(def.Size == 0 && def.ChildCount > 0 ? def.ChildCount : def.Size);
        stream.WriteUInt8(def.Required ? 1 : 0);
    }
}

void WriteRow(TOutStream& stream, TDBDataset& dataset) {
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < dataset.FieldCount(); ++i) {
        const TDBField& field = dataset.Field(i);
        if (field.IsNull()) {
            stream.WriteInt32(0);
        } else if (field.IsBlob()) {
            const TBytes content = field.BlobContent();
            WriteLengthPrefixed(stream, content.data(), content.size(), "A blob");
        } else {
            const std::int32_t size = field.DataSize();
            if (size <= 0) {
                stream.WriteInt32(size);
                continue;
            }
            // Zeroed, so that texts shorter than the field end with zeros; filled before anything
            // is written, so a failing field leaves the body at a length for the error record.
            buffer.assign(static_cast<std::size_t>(size), 0);
            field.GetData(buffer.data());
            stream.WriteInt32(size);
            stream.Write(buffer.data(), buffer.size());
        }
    }
}

void WriteRows(TOutStream& stream, TDBDataset& dataset) {
    while (!dataset.Eof()) {
        WriteRow(stream, dataset);
        dataset.Next();
    }
}

void WriteError(TOutStream& stream, const std::exception& error) {
    const std::string text = KindNameOf(error) + ": " + error.what();
    stream.WriteInt32(ErrorRecordMarker);
    WriteLengthPrefixed(stream, text.data(), text.size(), "An error text");
}

}  // namespace quillon::remotedb
