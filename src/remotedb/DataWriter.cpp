#include "remotedb/DataWriter.h"

#include <string>
#include <string_view>

#include "common/Exception.h"
#include "common/ErrorCodes.h"
#include "protocol/AnswerRecord.h"
#include "remotedb/EngineEvents.h"

namespace quillon::remotedb {

using namespace quillon::dbaccess;

namespace {

[[noreturn]] void TooLarge(const char* what, std::size_t size) {
    throw Exception(std::string(what) + " of " + std::to_string(size) + " bytes is too large for the result format",
                    "Exception", error_code::kValueTooLarge);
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
            protocol::PutNullValue(row_);
        } else if (field.IsBlob()) {
            const TBytes content = field.BlobContent();
            const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
            if (!protocol::PutValue(row_, bytes)) TooLarge("A blob", content.size());
        } else if (char* room = protocol::PutValueRoom(row_, field.DataSize())) {
            // Zeroed, so that texts shorter than the field end with zeros.
            field.GetData(reinterpret_cast<std::uint8_t*>(room));
        }
    }

    std::string row_;
};

}  // namespace

void WriteFieldDefs(TOutStream& stream, const TDBDataset& dataset) {
    std::string bytes;
    for (const TFieldDef& def : dataset.FieldDefs()) {
        if (def.DataType == ftUnknown || def.Hidden) continue;
        const protocol::TFieldDesc desc{def.Name, def.DataType, def.Precision,
                                        def.Size == 0 && def.ChildCount > 0 ? def.ChildCount : def.Size,
                                        def.Required};
        if (!protocol::PutFieldDesc(bytes, desc)) TooLarge("A field name", def.Name.size());
    }
    if (!bytes.empty()) stream.Write(bytes.data(), bytes.size());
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
    std::string record;
    if (!protocol::PutErrorRecord(record, text)) TooLarge("An error text", text.size());
    stream.Write(record.data(), record.size());
}

}  // namespace quillon::remotedb
