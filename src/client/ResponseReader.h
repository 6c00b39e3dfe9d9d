#pragma once
// Answers of the statement commands as a client reads them. TResponseReader walks a "fields",
// "open" or "openfields" body, held in memory or read from a TByteSource as it arrives: field descriptions, the "openfields" separator, rows (which need the
// descriptions) and the in-band error record, which may stand wherever a length is expected.
// DecodeFields / DecodeData / DecodeFieldsData do a whole body at once. A row value is its raw
// bytes plus typed accessors. A body that ends inside a record raises ECodecError.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/ByteSource.h"
#include "client/CodecError.h"
#include "dbaccess/Values.h"
#include "protocol/AnswerRecord.h"

namespace quillon::client {

using protocol::TFieldDesc;

// One value of a row as it came over the wire; length 0 is null or an empty blob.
struct TWireValue {
    std::string Bytes;

    std::int16_t AsInt16() const;
    std::int32_t AsInt32() const;  // also day numbers (ftDate) and milliseconds (ftTime)
    std::int64_t AsInt64() const;
    double AsDouble() const;       // also the millisecond count of ftDateTime
    dbaccess::TBcd AsBcd() const;
    std::string AsBcdText() const;
    // ftWideString / ftFixedWideChar / ftWideMemo: UTF-16LE up to the first zero unit, as UTF-8.
    std::string AsUtf16Text() const;
    // ftString / ftFixedChar / ftMemo: 8-bit text up to the first zero byte, as UTF-8.
    std::string AsText8() const;
    dbaccess::TSQLTimeStamp AsTimeStamp() const;
};

using TWireRow = std::vector<TWireValue>;

class TResponseReader {
public:
    // A whole body held in memory; `body` must outlive the reader.
    explicit TResponseReader(std::string_view body);
    // A body read as it arrives: only the current record is held, whatever the size of the answer.
    explicit TResponseReader(TByteSource& source) noexcept : bytes_(source) {}

    bool AtEnd();
    // Field descriptions up to the end of the body ("fields") or up to and including the
    // separator ("openfields", `untilSeparator`). Stops early at an error record.
    std::vector<TFieldDesc> ReadFieldDescs(bool untilSeparator);
    // The next row; false at the end of the body or at an error record (a row cut short by the
    // record is dropped).
    bool ReadRow(std::size_t fieldCount, TWireRow& row);
    // The text of the error record the reader stopped at, if any.
    const std::optional<std::string>& Error() const noexcept { return error_; }
    bool SeparatorSeen() const noexcept { return separator_; }

private:
    // The body's bytes as they arrive, for the protocol's readers: only the current record is held.
    class TArrivingBytes {
    public:
        explicit TArrivingBytes(TByteSource& source) noexcept : source_(source) {}
        // Whether `count` more bytes can be had.
        bool Buffer(std::size_t count);
        // The next `count` bytes, valid until the next call.
        std::string_view Take(std::size_t count);
        [[noreturn]] void Fail(const protocol::TReadFault& fault);

    private:
        TByteSource& source_;
        std::string buffer_;        // room for answer bytes; the first end_ hold them
        std::size_t end_ = 0;
        std::size_t pos_ = 0;       // next unread byte of buffer_
        std::size_t consumed_ = 0;  // body bytes before buffer_, for messages
    };

    // Reads a length; false (and the error text taken) when it is the error record's marker.
    bool ReadLength(std::int32_t& length);

    std::unique_ptr<TMemorySource> memory_;
    TArrivingBytes bytes_;
    std::optional<std::string> error_;
    bool separator_ = false;
};

struct TDecodedResponse {
    std::vector<TFieldDesc> Fields;
    bool Separator = false;  // "openfields": the descriptions ended with the separator
    std::vector<TWireRow> Rows;
    std::optional<std::string> Error;
};

TDecodedResponse DecodeFields(std::string_view body);
TDecodedResponse DecodeData(std::string_view body, std::size_t fieldCount);
TDecodedResponse DecodeFieldsData(std::string_view body);

}  // namespace quillon::client
