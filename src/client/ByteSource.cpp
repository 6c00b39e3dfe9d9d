#include "client/ByteSource.h"

#include <algorithm>
#include <cstring>

namespace quillon::client {

std::size_t TMemorySource::Read(char* out, std::size_t size) {
    const std::size_t n = std::min(size, bytes_.size());
    std::memcpy(out, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
}

}  // namespace quillon::client
