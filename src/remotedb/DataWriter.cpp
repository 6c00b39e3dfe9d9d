#include "remotedb/DataWriter.h"

#include <limits>
#include <string>
#include <vector>

#include "common/Exception.h"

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
        if (row_.capacity() > kKeptCapacity) std::vector<std::uint8_t>().swap(row_);
    }

private:
    static constexpr std::size_t kKeptCapacity = 1 << 20;

    void Append(const TDBField& field) {
        if (field.IsNull()) {
            AppendInt32(0);
        } else if (field.IsBlob()) {
            const TBytes content = field.BlobContent();
            AppendInt32(CheckedLength(content.size(), "A blob"));
            row_.insert(row_.end(), content.begin(), content.end());
        } else {
            const std::int32_t size = field.DataSize();
            if (size <= 0) {
                AppendInt32(size);
                return;
            }
            // Zeroed, so that texts shorter than the field end with zeros.
            std::uint8_t* value = Extend(4 + static_cast<std::size_t>(size));
            StoreInt32(value, size);
            field.GetData(value + 4);
        }
    }

    // `n` more zero bytes at the end of the row.
    std::uint8_t* Extend(std::size_t n) {
        const std::size_t at = row_.size();
        row_.resize(at + n);
        return row_.data() + at;
    }

    void AppendInt32(std::int32_t v) { StoreInt32(Extend(4), v); }

    static void StoreInt32(std::uint8_t* p, std::int32_t v) noexcept {
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
    }

    std::vector<std::uint8_t> row_;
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
    while (!dataset.Eof()) {
        encoder.Write(stream, dataset);
        dataset.Next();
    }
}

void WriteError(TOutStream& stream, const std::exception& error) {
    const std::string text = KindNameOf(error) + ": " + error.what();
    stream.WriteInt32(ErrorRecordMarker);
    WriteLengthPrefixed(stream, text.data(), text.size(), "An error text");
}

}  // namespace quillon::remotedb
