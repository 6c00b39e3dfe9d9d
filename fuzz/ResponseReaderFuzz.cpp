// An answer body of a data command as the client reads it. The first byte picks the command's
// shape (bits 0-1: "fields", "open" with the field count from the second byte, "openfields"), and
// bit 2 a "deflate" answer, the second byte also the size of the pieces the body arrives in.
// Decoding either succeeds or raises the codec's error, and gives the same result whether the
// body is held whole or arrives piece by piece; no declared length makes the reader take more
// memory than the body could fill. Every value of a row then decodes by its field's type or
// raises the codec's error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "client/InflateSource.h"
#include "client/ResponseReader.h"
#include "dbaccess/FieldType.h"

using namespace quillon::client;
using namespace quillon::dbaccess;

namespace {

// Hands out the body `piece` bytes at a time, as a network answer arrives.
class TPieceSource final : public TByteSource {
public:
    TPieceSource(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    std::size_t Read(char* out, std::size_t size) override {
        const std::size_t n = std::min({size, piece_, bytes_.size()});
        std::copy_n(bytes_.data(), n, out);
        bytes_.remove_prefix(n);
        return n;
    }

private:
    std::string_view bytes_;
    std::size_t piece_;
};

enum class TShape { Fields, Data, FieldsData };

TDecodedResponse Decode(TResponseReader& reader, TShape shape, std::size_t fieldCount) {
    TDecodedResponse response;
    if (shape != TShape::Data) {
        response.Fields = reader.ReadFieldDescs(shape == TShape::FieldsData);
        response.Separator = reader.SeparatorSeen();
        fieldCount = response.Fields.size();
    }
    if (shape != TShape::Fields && !reader.Error()) {
        TWireRow row;
        while (reader.ReadRow(fieldCount, row)) response.Rows.push_back(std::move(row));
    }
    response.Error = reader.Error();
    return response;
}

std::optional<TDecodedResponse> DecodeWhole(std::string_view body, TShape shape, std::size_t fieldCount) {
    try {
        switch (shape) {
            case TShape::Fields: return DecodeFields(body);
            case TShape::Data: return DecodeData(body, fieldCount);
            case TShape::FieldsData: return DecodeFieldsData(body);
        }
    } catch (const ECodecError&) {
    }
    return std::nullopt;
}

std::optional<TDecodedResponse> DecodeStreamed(TByteSource& source, TShape shape, std::size_t fieldCount) {
    try {
        TResponseReader reader(source);
        return Decode(reader, shape, fieldCount);
    } catch (const EConnectionError&) {
    }
    return std::nullopt;
}

void ReadValue(std::uint8_t type, const TWireValue& value) {
    try {
        switch (type) {
            case ftSmallint: case ftWord: case ftBoolean: (void)value.AsInt16(); break;
            case ftInteger: case ftAutoInc: case ftDate: case ftTime: (void)value.AsInt32(); break;
            case ftLargeint: (void)value.AsInt64(); break;
            case ftFloat: case ftCurrency: case ftDateTime: (void)value.AsDouble(); break;
            case ftBCD: case ftFMTBcd: (void)value.AsBcdText(); break;
            case ftWideString: case ftFixedWideChar: case ftWideMemo: (void)value.AsUtf16Text(); break;
            case ftTimeStamp: (void)value.AsTimeStamp(); break;
            default: (void)value.AsText8();
        }
    } catch (const ECodecError&) {
    }
}

bool Same(const std::optional<TDecodedResponse>& a, const std::optional<TDecodedResponse>& b) {
    if (!a || !b) return !a && !b;
    if (a->Fields != b->Fields || a->Separator != b->Separator || a->Error != b->Error) return false;
    if (a->Rows.size() != b->Rows.size()) return false;
    for (std::size_t r = 0; r < a->Rows.size(); ++r) {
        if (a->Rows[r].size() != b->Rows[r].size()) return false;
        for (std::size_t i = 0; i < a->Rows[r].size(); ++i)
            if (a->Rows[r][i].Bytes != b->Rows[r][i].Bytes) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const TShape shape = static_cast<TShape>(std::min(data[0] & 3, 2));
    const bool deflated = (data[0] & 4) != 0;
    const std::size_t fieldCount = data[1] % 8;
    const std::size_t piece = data[1] + 1u;
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

    TPieceSource pieces(body, piece);
    std::unique_ptr<TInflateSource> inflater;
    const auto streamed = DecodeStreamed(Uncompressed(pieces, deflated ? "deflate" : "", inflater), shape, fieldCount);
    if (!deflated && !Same(streamed, DecodeWhole(body, shape, fieldCount))) std::abort();
    if (!streamed) return 0;

    // Rows of "open" come without descriptions: their columns take these types in turn.
    static constexpr std::uint8_t kDataTypes[] = {ftSmallint, ftInteger, ftLargeint, ftFloat,
                                                  ftFMTBcd,   ftWideString, ftTimeStamp, ftString};
    for (const auto& row : streamed->Rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            ReadValue(shape == TShape::Data ? kDataTypes[i % 8] : streamed->Fields[i].DataType, row[i]);
    }
    return 0;
}
