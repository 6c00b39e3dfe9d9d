#pragma once
// The one error of the client codec: a value or body that does not fit the wire formats.

#include <stdexcept>

namespace quillon::client {

class ECodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quillon::client
