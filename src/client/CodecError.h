#pragma once
// The errors of the client codec: a value or body that does not fit the wire formats. For a
// client that reads an answer it means the server did not speak the protocol.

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

}  // namespace quillon::client
