#pragma once
// The errors of the client codec: a value or body that does not fit the wire formats. For a
// client that reads an answer it means the server did not speak the protocol.

#include <cstddef>
#include <string>

#include "client/ClientError.h"

namespace quillon::client {

class ECodecError : public EConnectionError {
public:
    using EConnectionError::EConnectionError;
};

// A value whose bytes have the right form but no meaning for its type (a date before 0001-01-01,
// a NaN date-time). Only that value is lost: the rest of the row and of the answer reads on.
class EInvalidValueError : public ECodecError {
public:
    using ECodecError::ECodecError;
};

// Refuses a field of more bytes than the Int32 length before it can count.
[[noreturn]] inline void RefuseOversized(std::size_t size) {
    throw ECodecError("field of " + std::to_string(size) + " bytes is too large");
}

}  // namespace quillon::client
