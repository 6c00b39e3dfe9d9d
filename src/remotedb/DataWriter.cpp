#include "remotedb/DataWriter.h"

#include <limits>
#include <string>

#include "common/Coding.h"
#include "common/Exception.h"
#include "protocol/Wire.h"
#include "remotedb/EngineEvents.h"

namespace quillon::remotedb {

using namespace quillon::dbaccess;

namespace {

std::int32_t CheckedLength(std::size_t size, const char* what) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Exception(std::string(what) + " of " + std::to_string(size) +
                        " bytes is too large for the result format");
    return static_cast<std::int32_t>(size);
}

void WriteLengthPrefixed(TOutStream& stream, const void* data, std::size_t size, const char* what) {
    stream.WriteInt32(CheckedLength(size, what));
    stream.Write(data, size);
}

// Encodes a row into a buffer kept from row to row and hands it to the stream in one write once
// every field is encoded. A field that fails leaves nothing of its row in the stream, so the body
// ends after the last complete row, where the reader expects a length.
class TRowEncoder {
public:
    void Write(TOutStream& stream, TDBDataset& dataset) {
        row_.clear();
        for (std::size_t i = 0; i < dataset.FieldCount(); ++i) Append(dataset.Field(i));
        if (!row_.empty()) stream.Write(row_.data(), row_.size());
        // A large blob must not keep its buffer for the rest of the result.
        if (row_.capacity() > kKeptCapacity) std::string().swap(row_);
    }

private:
    static constexpr std::size_t kKeptCapacity = 1 << 20;

    void Append(const TDBField& field) {
        if (field.IsNull()) {
            coding::PutFixed<std::int32_t>(row_, 0);
        } else if (field.IsBlob()) {
            const TBytes content = field.BlobContent();
            coding::PutFixed(row_, CheckedLength(content.size(), "A blob"));
            row_.append(reinterpret_cast<const char*>(content.data()), content.size());
        } else {
            const std::int32_t size = field.DataSize();
            coding::PutFixed(row_, size);
            if (size <= 0) return;
            // Zeroed, so that texts shorter than the field end with zeros.
            const std::size_t at = row_.size();
            row_.resize(at + static_cast<std::size_t>(size));
            field.GetData(reinterpret_cast<std::uint8_t*>(row_.data() + at));
        }
    }

    std::string row_;
};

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

void WriteRow(TOutStream& stream, TDBDataset& dataset) { TRowEncoder().Write(stream, dataset); }

void WriteRows(TOutStream& stream, TDBDataset& dataset) {
    TRowEncoder encoder;
    std::int64_t rows = 0;
    while (!dataset.Eof()) {
        encoder.Write(stream, dataset);
        dataset.Next();
        ++rows;
    }
    engine_events::RowsSent(rows);
}

void WriteError(TOutStream& stream, const std::exception& error) {
    const std::string text = KindNameOf(error) + ": " + error.what();
    stream.WriteInt32(protocol::kErrorRecordMarker);
    WriteLengthPrefixed(stream, text.data(), text.size(), "An error text");
}

}  // namespace quillon::remotedb
