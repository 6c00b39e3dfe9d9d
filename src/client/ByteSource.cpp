/*
 * Serves a body from memory and takes a bounded start of a body, asking again after short reads
 * until the room is full or the body ends.
 */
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

TBodyStart ReadStart(TByteSource& body, std::size_t limit) {
    TBodyStart start;
    start.Bytes.resize(limit + 1);
    std::size_t got = 0;
    while (got < start.Bytes.size()) {
        const std::size_t n = body.Read(start.Bytes.data() + got, start.Bytes.size() - got);
        if (n == 0) break;
        got += n;
    }
    // With limit 4, a longer body gives got = 5: Cut is set and 4 bytes stay.
    start.Cut = got > limit;
    start.Bytes.resize(std::min(got, limit));
    return start;
}

}  // namespace quillon::client
