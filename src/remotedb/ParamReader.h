#pragma once
// Decoding of statement request bodies: the SQL text at the head, then the parameter records in
// the single or the batch form. Every length is checked against the bytes that are left; a body
// that does not hold what it announces is refused with quillon::Exception and never read past.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dbaccess/DBParam.h"

namespace quillon::remotedb {

// Forward-only reader over a request body.
class TBodyReader {
public:
    explicit TBodyReader(std::string_view body) noexcept : body_(body) {}

    std::size_t Remaining() const noexcept { return body_.size() - pos_; }
    bool AtEnd() const noexcept { return pos_ == body_.size(); }
    // Each raises quillon::Exception when fewer bytes are left than asked for.
    std::uint8_t ReadUInt8();
    std::int32_t ReadInt32();
    std::string_view ReadBytes(std::size_t count);
    // An Int32 length followed by that many bytes; a negative or oversized length is refused.
    std::string_view ReadLengthPrefixed(const char* what);

private:
    std::string_view body_;
    std::size_t pos_ = 0;
};

// The SQL text (Int32 byte count, UTF-8 bytes); leaves the reader at the parameter section.
std::string ReadSqlText(TBodyReader& body);

// Empties `params` and refills it from the parameter section: the array size first when `batch`,
// then every record up to the end of the body. Records decoded before a failure stay in `params`.
void ReadParams(TBodyReader& body, bool batch, dbaccess::TDBParamList& params);

}  // namespace quillon::remotedb
