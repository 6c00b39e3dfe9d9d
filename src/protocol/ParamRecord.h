#pragma once
// The request body of the statement commands: the SQL text, the array size (batch form only),
// then parameter records up to the end, each a name, a type code and one value entry per batch
// row (one in the single form). Writers and readers side by side: the client writes bodies
// (client/RequestBody.h) and takes them apart again for its documents and tests, the engine reads
// them (remotedb/StatementBody.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/ByteCursor.h"

namespace quillon::protocol {

// Type codes beyond dbaccess::TFieldType: UTF-8 texts recorded as ftMemo and ftWideMemo.
inline constexpr std::uint8_t kCodeMemoUtf8 = 200;
inline constexpr std::uint8_t kCodeWideMemoUtf8 = 201;
// Null flag and value length: the least one value entry occupies.
inline constexpr std::size_t kMinValueEntrySize = 5;

// Writers append to `out`. Those that write a length return false, with nothing appended, for
// bytes that an Int32 cannot count.
[[nodiscard]] bool PutSql(std::string& out, std::string_view sql);
void PutArraySize(std::string& out, std::int32_t rows);
[[nodiscard]] bool PutParamHead(std::string& out, std::string_view name, std::uint8_t code);
[[nodiscard]] bool PutValueEntry(std::string& out, std::string_view bytes);
// A null entry; `filler` are value bytes after it, which a reader skips.
[[nodiscard]] bool PutNullEntry(std::string& out, std::string_view filler = {});

struct TParamHead {
    std::string_view Name;  // empty for a positional parameter
    std::uint8_t Code = 0;
};

struct TValueEntry {
    bool Null = false;
    std::string_view Bytes;  // also present for a null, and then meaningless
};

// Readers; what they return points into the body. A body without any byte holds no SQL length:
// each side decides what that means before it calls ReadSql.
std::string_view ReadSql(TByteCursor& body);
// The batch form's array size; a negative one is a fault.
std::size_t ReadArraySize(TByteCursor& body);
TParamHead ReadParamHead(TByteCursor& body);
// Batch form: also refuses a record whose `rows` entries the bytes left cannot hold, before any
// of them is walked.
TParamHead ReadBatchParamHead(TByteCursor& body, std::size_t rows);
TValueEntry ReadValueEntry(TByteCursor& body);

}  // namespace quillon::protocol
