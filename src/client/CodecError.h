#pragma once
// The one error of the client codec: a value or body that does not fit the wire formats. For a
// client that reads an answer it means the server did not speak the protocol.

#include "client/ClientError.h"

namespace quillon::client {

class ECodecError : public EConnectionError {
public:
    using EConnectionError::EConnectionError;
};

}  // namespace quillon::client
