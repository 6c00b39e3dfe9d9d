#pragma once
// The answer bodies of the data commands: field descriptions ("fields"), rows ("open"), both with
// kFieldsDataSeparator between them ("openfields"), and the error record, which may stand wherever
// a length is expected (protocol/Wire.h holds the markers). Writers and readers side by side: the
// engine writes answers (remotedb/DataWriter.h); the client reads them as they arrive
// (client/ResponseReader.h) and writes them for fake servers and tests (client/ResponseWriter.h).
//
// The readers take their bytes from `in`, which offers
//     std::string_view Take(std::size_t count);  // exactly `count` bytes, valid until the next Take
//     [[noreturn]] void Fail(const TReadFault& fault);
// a TByteCursor over a body held whole, or the client's buffer that fills as the body arrives.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/Coding.h"
#include "protocol/ByteCursor.h"
#include "protocol/Wire.h"

namespace quillon::protocol {

struct TFieldDesc {
    std::string Name;
    std::uint8_t DataType = 0;  // type code
    std::int32_t Precision = 0;
    std::int32_t Size = 0;
    bool Required = false;
    bool operator==(const TFieldDesc&) const = default;
};

// Writers append to `out`. Those that write a length return false, with nothing appended, for
// bytes that an Int32 cannot count.
[[nodiscard]] bool PutFieldDesc(std::string& out, const TFieldDesc& desc);
[[nodiscard]] bool PutErrorRecord(std::string& out, std::string_view text);

// A row value: its length, then its bytes; a null has length 0 and no bytes. Inline, as the engine
// writes one for every value of every row.
inline void PutNullValue(std::string& out) { coding::PutFixed<std::int32_t>(out, 0); }
[[nodiscard]] inline bool PutValue(std::string& out, std::string_view bytes) { return PutLengthPrefixed(out, bytes); }
// The length `size`, then room for that many bytes, zeroed, for the caller to fill; nullptr for a
// size of 0 or less.
inline char* PutValueRoom(std::string& out, std::int32_t size) {
    coding::PutFixed(out, size);
    if (size <= 0) return nullptr;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    return out.data() + at;
}

template <class TIn>
std::int32_t ReadInt32(TIn& in) {
    return coding::DecodeFixed<std::int32_t>(in.Take(4).data());
}

// The Int32 where an answer expects a length. At the error record's marker the record's text is
// read into `errorText` and the result is false.
template <class TIn>
bool ReadLength(TIn& in, std::int32_t& length, std::string& errorText) {
    length = ReadInt32(in);
    if (length != kErrorRecordMarker) return true;
    const std::int32_t textLength = ReadInt32(in);
    if (textLength < 0)
        in.Fail({.Kind = TReadFault::TKind::NegativeLength, .What = "error text length", .Value = textLength});
    errorText = std::string(in.Take(static_cast<std::size_t>(textLength)));
    return false;
}

// A field description after its name length, which ReadLength gave and which is no marker.
template <class TIn>
TFieldDesc ReadFieldDesc(TIn& in, std::int32_t nameLength) {
    if (nameLength < 0)
        in.Fail({.Kind = TReadFault::TKind::NegativeLength, .What = "field name length", .Value = nameLength});
    TFieldDesc desc;
    desc.Name = std::string(in.Take(static_cast<std::size_t>(nameLength)));
    desc.DataType = static_cast<std::uint8_t>(in.Take(1)[0]);
    desc.Precision = ReadInt32(in);
    desc.Size = ReadInt32(in);
    desc.Required = in.Take(1)[0] != 0;
    return desc;
}

// A row value after its length, which ReadLength gave: no bytes for a length of 0 or less.
template <class TIn>
std::string_view ReadValue(TIn& in, std::int32_t length) {
    return length > 0 ? in.Take(static_cast<std::size_t>(length)) : std::string_view();
}

}  // namespace quillon::protocol
