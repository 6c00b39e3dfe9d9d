/*
 * Writes and reads the pieces of a statement request body. The pieces carry no tags, so a reader
 * has to call in the writer's order: SQL, array size in the batch form, then each parameter's head
 * followed by its value entries. Every read moves the caller's cursor on, and a bad length ends in
 * its fault handler.
 */
#include "protocol/ParamRecord.h"

#include "common/Coding.h"

namespace quillon::protocol {

namespace {

bool PutEntry(std::string& out, bool null, std::string_view bytes) {
    out.push_back(null ? '\1' : '\0');
    if (PutLengthPrefixed(out, bytes)) return true;
    // Drops the null flag, which went in before the length was refused.
    out.pop_back();
    return false;
}

}  // namespace

bool PutSql(std::string& out, std::string_view sql) { return PutLengthPrefixed(out, sql); }

void PutArraySize(std::string& out, std::int32_t rows) { coding::PutFixed(out, rows); }

bool PutParamHead(std::string& out, std::string_view name, std::uint8_t code) {
    if (!PutLengthPrefixed(out, name)) return false;
    out.push_back(static_cast<char>(code));
    return true;
}

bool PutValueEntry(std::string& out, std::string_view bytes) { return PutEntry(out, false, bytes); }

bool PutNullEntry(std::string& out, std::string_view filler) { return PutEntry(out, true, filler); }

std::string_view ReadSql(TByteCursor& body) { return body.ReadLengthPrefixed("SQL length"); }

std::size_t ReadArraySize(TByteCursor& body) {
    const std::int32_t rows = body.ReadInt32();
    if (rows < 0) body.Fail({.Kind = TReadFault::TKind::NegativeArraySize, .Value = rows});
    return static_cast<std::size_t>(rows);
}

TParamHead ReadParamHead(TByteCursor& body) {
    TParamHead head;
    head.Name = body.ReadLengthPrefixed("name length");
    head.Code = body.ReadUInt8();
    return head;
}

TParamHead ReadBatchParamHead(TByteCursor& body, std::size_t rows) {
    const TParamHead head = ReadParamHead(body);
    // Dividing avoids the overflow that multiplying a huge `rows` could cause. With 12 bytes left,
    // 12 / 5 = 2: two rows pass, three are a fault.
    if (body.Remaining() / kMinValueEntrySize < rows)
        body.Fail({.Kind = TReadFault::TKind::EntriesBeyondEnd, .Name = head.Name,
                   .Value = static_cast<std::int64_t>(rows), .Offset = body.Position(), .Left = body.Remaining()});
    return head;
}

TValueEntry ReadValueEntry(TByteCursor& body) {
    TValueEntry entry;
    entry.Null = body.ReadUInt8() != 0;
    entry.Bytes = body.ReadLengthPrefixed("value length");
    return entry;
}

}  // namespace quillon::protocol
